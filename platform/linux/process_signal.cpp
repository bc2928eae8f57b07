#include "platform/process_signal.h"

#include <sys/types.h>
#include <QFile>
#include <cerrno>
#include <csignal>

namespace platform {

bool ProcessAlive(qint64 pid) {
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) {
        return false;
    }
    // A program that ended stays a zombie until its parent collects it; it runs no more. The
    // state is the field after the name in parentheses, which may itself hold spaces.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 || nameEnd + 2 >= line.size() || line.at(nameEnd + 2) != 'Z';
}

bool AskProcessToEnd(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool EndProcess(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace platform
