#pragma once

// "linescope-cli supervise": the program without windows. Loads the instrument list, connects
// the chosen instruments, runs the fleet timers and prints one JSON line for everything an
// operator would see; SIGINT, SIGTERM or the end of the duration shut it down as the program
// does at exit, SIGHUP reads the instrument list again. Run as a service it logs to standard
// error and tells the service manager when it is ready, reloading or stopping.

#include <QString>
#include <QStringList>
#include <optional>

#include "cli/service_log.h"

namespace cli {

struct SuperviseOptions {
    QString installDir;       // empty: the "InstallDir" setting
    QString settingsFile;     // empty: LINESCOPE_SETTINGS or the standard places
    int durationSeconds = 0;  // 0: until a signal
    bool answerYes = false;
    QStringList instruments;  // empty: every listed instrument
    QString database;         // connect string of the results database; empty: the data sources
    int healthSeconds = 0;    // 0: no link figures printed
    LogLevel logLevel = LogLevel::Error;
    QString metrics;  // [ADDRESS:]PORT of the metrics page; empty: none served
    QString web;      // [ADDRESS:]PORT of the web view; empty: none served
};

// Why the supervisor stopped: its exit status.
enum class SuperviseExit {
    Stopped = 0,             // an orderly shut-down: a signal or the end of the duration
    Usage = 2,               // bad arguments, or a named instrument is not in the list
    NotRecorded = 3,         // asked to record and the results database was unusable
    SettingsUnusable = 4,    // the settings file cannot be read or its folder is missing
    ListUnreadable = 5,      // the instrument list is there but cannot be read
    InstallDirUnusable = 6,  // the installation folder given is not a folder
    MetricsUnavailable = 7,  // the metrics page's address cannot be bound
    WebUnavailable = 8,      // the web view cannot serve: its address, token, TLS or files
};

std::optional<SuperviseOptions> ParseSuperviseArguments(const QStringList& words, QString& error);

QString SuperviseUsage();

int RunSuperviseTool(const SuperviseOptions& options);

// The words after "supervise", from the command line.
int SuperviseMain(const QStringList& words);

}  // namespace cli
