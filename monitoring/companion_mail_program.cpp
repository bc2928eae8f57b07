#include "monitoring/companion_mail_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

QString CCompanionMailProgram::ExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("Mailvane.exe");
#else
    return QStringLiteral("Mailvane");
#endif
}

CCompanionMailProgram::~CCompanionMailProgram() {
    Stop();
}

bool CCompanionMailProgram::Start(const QString& installDir, quint64 uiThreadId) {
    if (pid_ > 0 || installDir.isEmpty()) {
        return pid_ > 0;
    }
    const QString program = QDir(installDir).filePath(ExecutableName());
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        return false;
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(program, {QString::number(uiThreadId)}, installDir, &pid)) {
        return false;
    }
    pid_ = pid;
    return true;
}

void CCompanionMailProgram::Stop() {
    if (pid_ <= 0) {
        return;
    }
#ifndef Q_OS_WIN
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
#endif
    pid_ = 0;
}
