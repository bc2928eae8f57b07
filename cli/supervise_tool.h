#pragma once

// "linescope-cli supervise": the program without windows. Loads the instrument list, connects
// the chosen instruments, runs the fleet timers and prints one JSON line for everything an
// operator would see; SIGINT, SIGTERM or the end of the duration shut it down as the program
// does at exit.

#include <QString>
#include <QStringList>
#include <optional>

struct SuperviseOptions {
    QString installDir;       // empty: the "InstallDir" setting
    int durationSeconds = 0;  // 0: until a signal
    bool answerYes = false;
    QStringList instruments;  // empty: every listed instrument
    QString database;         // connect string of the results database; empty: the data sources
    int healthSeconds = 0;    // 0: no link figures printed
    QString metrics;          // [ADDRESS:]PORT of the metrics page; empty: none served
};

std::optional<SuperviseOptions> ParseSuperviseArguments(const QStringList& words, QString& error);

QString SuperviseUsage();

// Exit status: 0 after an orderly shut-down, 2 for a usage error or when a named instrument is
// not in the list, 4 when the metrics address cannot be bound.
int RunSuperviseTool(const SuperviseOptions& options);

// The words after "supervise", from the command line.
int SuperviseMain(const QStringList& words);
