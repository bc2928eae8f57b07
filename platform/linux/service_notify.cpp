#include "platform/service_notify.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>
#include <ctime>

#ifdef LINESCOPE_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace platform {

namespace {

// The monotonic clock in microseconds, which a reload notice carries.
qint64 MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A status line is one line: a line break would start another assignment.
QString OneLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

}  // namespace

CServiceNotifier::CServiceNotifier() {
#ifdef LINESCOPE_HAVE_LIBSYSTEMD
    listening_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // Only when the period is meant for this process (WATCHDOG_PID, when set, names it).
    if (listening_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        keepAliveMs_ = static_cast<int>(qBound<uint64_t>(1, usec / 2000, 24ULL * 3600 * 1000));
    }
#endif
}

bool CServiceNotifier::Send(const QString& message) {
#ifdef LINESCOPE_HAVE_LIBSYSTEMD
    if (!listening_) {
        return false;
    }
    return sd_notify(0, message.toUtf8().constData()) > 0;
#else
    Q_UNUSED(message);
    return false;
#endif
}

bool CServiceNotifier::Ready(const QString& status) {
    return Send(QStringLiteral("READY=1\nSTATUS=") + OneLine(status));
}

bool CServiceNotifier::Reloading(const QString& status) {
    return Send(
        QStringLiteral("RELOADING=1\nMONOTONIC_USEC=%1\nSTATUS=").arg(MonotonicMicroseconds()) +
        OneLine(status));
}

bool CServiceNotifier::Stopping(const QString& status) {
    return Send(QStringLiteral("STOPPING=1\nSTATUS=") + OneLine(status));
}

bool CServiceNotifier::Status(const QString& status) {
    return Send(QStringLiteral("STATUS=") + OneLine(status));
}

bool CServiceNotifier::KeepAlive() {
    return Send(QStringLiteral("WATCHDOG=1"));
}

bool StandardErrorIsJournal() {
    // "device:inode" of the stream the manager connected, compared with what standard error is.
    const QList<QByteArray> parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2) {
        return false;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat info {};
    return deviceOk && inodeOk && ::fstat(2, &info) == 0 &&
           static_cast<qulonglong>(info.st_dev) == device &&
           static_cast<qulonglong>(info.st_ino) == inode;
}

}  // namespace platform
