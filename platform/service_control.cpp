/*
 * Starts a service through the manager's command line and blocks the calling thread while it comes
 * up. Each question to the manager is a separate child process run by RunManager(), and only its
 * exit code is used. StartDatabaseService() asks whether the unit is known, then whether it is
 * active, and only then requests a start and polls.
 */
#include "platform/service_control.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace platform {

namespace {

// Runs the manager and returns its exit code; -1 when it could not be run.
int RunManager(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        return -1;
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    // The exit code means something only after a normal exit, so a crashed manager counts as one
    // that could not be run.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

void StartDatabaseService(const ServiceStartOptions& options,
                          const std::function<void(const QString&)>& debugOutput) {
    if (options.serviceName.isEmpty()) {
        return;
    }
    const QString manager = QStandardPaths::findExecutable(options.managerProgram);
    if (manager.isEmpty()) {
        debugOutput(QStringLiteral("OpenSCManager returned NULL\n"));
        return;
    }
    // "systemctl cat" fails for a unit the manager does not know.
    if (RunManager(manager, {QStringLiteral("cat"), options.serviceName}) != 0) {
        debugOutput(QStringLiteral("OpenService returned NULL\n"));
        return;
    }
    if (RunManager(manager, {QStringLiteral("is-active"), QStringLiteral("--quiet"),
                             options.serviceName}) == 0) {
        return;
    }
    // With --no-block, zero means only that the start was queued; the loop below finds out whether
    // the service runs.
    if (RunManager(manager, {QStringLiteral("start"), QStringLiteral("--no-block"),
                             options.serviceName}) != 0) {
        debugOutput(QStringLiteral("StartService failed\n"));
        return;
    }
    debugOutput(QStringLiteral("Starting %1 service\n").arg(options.serviceName));
    const qint64 started = QDateTime::currentSecsSinceEpoch();
    // The limit is checked only between polls, so a slow manager call can overrun it. The
    // defaults, 15 s at 500 ms, give about 30 polls at most.
    while (QDateTime::currentSecsSinceEpoch() - started < options.waitSeconds) {
        QThread::msleep(static_cast<unsigned long>(options.pollMilliseconds));
        const int state = RunManager(
            manager, {QStringLiteral("is-active"), QStringLiteral("--quiet"), options.serviceName});
        // Negative means the manager gave no answer, which is reported and retried; a positive
        // code means not active yet, and polling goes on silently.
        if (state < 0) {
            debugOutput(QStringLiteral("QueryServiceStatus failed\n"));
            continue;
        }
        if (state == 0) {
            return;
        }
    }
}

}  // namespace platform
