#include "platform/process_signal.h"

#include <sys/types.h>
#include <cerrno>
#include <csignal>

#include <QFile>

namespace platform {

namespace {

// A program that has ended but whose parent has not collected it yet still answers signals;
// it no longer runs. The state follows the name in parentheses, which may itself hold blanks.
bool IsZombie(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 1).trimmed().startsWith('Z');
}

}  // namespace

bool ProcessAlive(qint64 pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) && !IsZombie(pid);
}

bool AskProcessToEnd(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool EndProcess(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace platform
