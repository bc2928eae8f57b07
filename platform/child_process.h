#pragma once

// Programs this program starts. Both kinds run on their own and outlive this program; a child
// process keeps what it writes for us to show and can be asked to end.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <memory>

namespace platform {

class CChildProcess {
public:
    CChildProcess();
    // Leaves a program that still runs running.
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the program in the folder with its standard output and errors kept; false when it
    // could not be started.
    bool Start(const QString& program, const QStringList& arguments, const QString& folder);
    bool Running() const;
    qint64 Pid() const { return pid_; }
    // Everything it has written so far.
    QByteArray Output() const;
    // Asks it to end, and ends it after graceMs when it does not; true once it no longer runs.
    bool Stop(int graceMs = 2000);

private:
    qint64 pid_ = 0;
    std::unique_ptr<QTemporaryFile> output_;
};

// A program's file name from its name without the system's ending ("Mailvane.exe" on Windows,
// "Mailvane" elsewhere).
QString ProgramFileName(const QString& baseName);
// Starts a program that runs on its own; 0 when it could not be started.
qint64 StartDetached(const QString& program, const QStringList& arguments, const QString& folder);
// Asks a program started with StartDetached to end; false when there is no such process.
bool AskToEnd(qint64 pid);

}  // namespace platform
