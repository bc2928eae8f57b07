#include "platform/child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "platform/process_signal.h"

namespace platform {

CChildProcess::CChildProcess() = default;

CChildProcess::~CChildProcess() = default;

bool CChildProcess::Start(const QString& program, const QStringList& arguments,
                          const QString& folder) {
    if (Running()) {
        return false;
    }
    // Started on its own, so the program outlives this object and this process; its output goes
    // to a file of ours that Output() reads.
    output_ = std::make_unique<QTemporaryFile>();
    if (!output_->open()) {
        output_.reset();
        return false;
    }
    output_->close();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    // Both channels append, so neither writes over what the other wrote.
    process.setStandardOutputFile(output_->fileName(), QIODevice::Append);
    process.setStandardErrorFile(output_->fileName(), QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        pid_ = 0;
        return false;
    }
    pid_ = pid;
    return true;
}

bool CChildProcess::Running() const {
    return pid_ > 0 && ProcessAlive(pid_);
}

QByteArray CChildProcess::Output() const {
    if (!output_) {
        return {};
    }
    QFile file(output_->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool CChildProcess::Stop(int graceMs) {
    if (!Running()) {
        return true;
    }
    AskProcessToEnd(pid_);
    QElapsedTimer waited;
    waited.start();
    while (ProcessAlive(pid_) && waited.elapsed() < graceMs) {
        QThread::msleep(20);
    }
    if (ProcessAlive(pid_)) {
        EndProcess(pid_);
    }
    // The end is delivered at once but takes effect a moment later.
    waited.restart();
    while (ProcessAlive(pid_) && waited.elapsed() < 1000) {
        QThread::msleep(10);
    }
    return !ProcessAlive(pid_);
}

qint64 StartDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    qint64 pid = 0;
    return QProcess::startDetached(program, arguments, folder, &pid) ? pid : 0;
}

bool AskToEnd(qint64 pid) {
    return pid > 0 && AskProcessToEnd(pid);
}

}  // namespace platform
