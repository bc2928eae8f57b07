#pragma once

// "linescope-cli scpi": one connection to one instrument, then a list of steps run in order on
// it, each printed as one JSON line.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

struct ScpiStep {
    enum class Kind { Exec, Raw, Check, Header };
    Kind kind = Kind::Exec;
    int id = 0;       // Exec
    QString text;     // Exec: the argument (may be empty); Raw: the text to send
    bool on = false;  // Check, Header
};

struct ScpiToolOptions {
    QString host;
    quint16 port = 24789;
    quint16 attempts = 1;
    int timeoutSeconds = 0;  // 0: the "SocketTimeout" setting
    QString settingsFile;
    QString loggingFile;
    QList<ScpiStep> steps;
};

// Parses the words after "scpi"; nothing, with the reason in error, for a usage error.
std::optional<ScpiToolOptions> ParseScpiArguments(const QStringList& words, QString& error);

QString ScpiUsage();

// Exit status: 0 every step succeeded, 1 a step failed, 2 the connection failed.
int RunScpiTool(const ScpiToolOptions& options);

// The words after "scpi", from the command line; 2 for a usage error.
// "ID<TAB>NAME" per line, for every catalogue command that can be sent ("scpi --list-commands").
int PrintCommandList();
int ScpiMain(const QStringList& words);

}  // namespace cli
