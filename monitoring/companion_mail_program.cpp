/*
 * Launches a detached program from the installation folder and later asks it to end. A pid_ above
 * zero marks it as started, so a second Start launches nothing and returns true.
 */
#include "monitoring/companion_mail_program.h"

#include <QDir>
#include <QFileInfo>

#include "platform/child_process.h"

namespace monitoring {

QString CCompanionMailProgram::ExecutableName() {
    return platform::ProgramFileName(QStringLiteral("Mailvane"));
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
    pid_ = platform::StartDetached(program, {QString::number(uiThreadId)}, installDir);
    return pid_ > 0;
}

void CCompanionMailProgram::Stop() {
    if (pid_ <= 0) {
        return;
    }
    platform::AskToEnd(pid_);
    // Cleared so that the destructor's Stop asks no second time and Start may launch again.
    pid_ = 0;
}

}  // namespace monitoring
