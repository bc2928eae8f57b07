// The shipped systemd unit of the supervisor: checked by the manager's own verifier, and started,
// reloaded and stopped under the user's service manager where the machine has one.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QByteArray ShippedUnit() {
    QFile file(QStringLiteral(LINESCOPE_SERVICE_UNIT));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The unit with its program taken from the build instead of the installed system.
QByteArray WithBuiltProgram(QByteArray unit) {
    return unit.replace("\nExecStart=linescope-cli ", "\nExecStart=" LINESCOPE_CLI " ");
}

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

ToolRun RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.output = process.readAll();
    return run;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The verifier reports a value it cannot parse and goes on with exit status 0: silence is the
// pass. A unit spoilt on purpose shows that it would speak.
TEST(ServiceUnit, ManagersVerifierFindsNothingToSay) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    const QByteArray unit = WithBuiltProgram(ShippedUnit());
    ASSERT_TRUE(unit.contains("ExecStart=" LINESCOPE_CLI " supervise ")) << unit.constData();
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("linescope-supervise.service"));
    ASSERT_TRUE(WriteFile(good, unit));
    const ToolRun checked =
        RunTool(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), good});
    EXPECT_EQ(checked.exitCode, 0) << checked.output.constData();
    EXPECT_TRUE(checked.output.trimmed().isEmpty()) << checked.output.constData();

    QByteArray spoilt = unit;
    spoilt.replace("\nType=notify\n", "\nType=notified\n");
    const QString bad = dir.filePath(QStringLiteral("spoilt.service"));
    ASSERT_TRUE(WriteFile(bad, spoilt));
    const ToolRun refused =
        RunTool(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), bad});
    EXPECT_TRUE(refused.output.contains("notified")) << refused.output.constData();
}

// Started for real: the manager waits for the readiness message, a reload sends SIGHUP and waits
// for readiness again, and the stop ends with exit status 0.
TEST(ServiceUnit, RunsUnderTheUsersServiceManager) {
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty() ||
        RunTool(systemctl, {QStringLiteral("--user"), QStringLiteral("show-environment")})
                .exitCode != 0) {
        GTEST_SKIP() << "no user service manager runs here (a container has none)";
    }
    QTemporaryDir dir;
    const QString state = dir.path();
    // A user manager makes no users and has no system state folder: the service runs as the
    // user, in the test's folder.
    QByteArray unit;
    for (const QByteArray& line : WithBuiltProgram(ShippedUnit()).split('\n')) {
        if (line.startsWith("DynamicUser=") || line.startsWith("StateDirectory=") ||
            line.startsWith("WorkingDirectory=") || line.startsWith("Environment=HOME=") ||
            line.startsWith("WantedBy=")) {
            continue;
        }
        unit += QByteArray(line).replace("%S/linescope", QFile::encodeName(state)) + '\n';
    }
    const QString name = QStringLiteral("linescope-supervise-test-%1.service")
                             .arg(QCoreApplication::applicationPid());
    const QString path = dir.filePath(name);
    ASSERT_TRUE(WriteFile(path, unit));
    const auto user = [&](const QStringList& words) {
        return RunTool(systemctl, QStringList{QStringLiteral("--user")} + words);
    };
    ASSERT_EQ(user({QStringLiteral("link"), path}).exitCode, 0);
    const ToolRun started = user({QStringLiteral("start"), name});
    EXPECT_EQ(started.exitCode, 0) << started.output.constData();
    EXPECT_EQ(user({QStringLiteral("is-active"), name}).output.trimmed(), QByteArray("active"));
    const ToolRun reloaded = user({QStringLiteral("reload"), name});
    EXPECT_EQ(reloaded.exitCode, 0) << reloaded.output.constData();
    EXPECT_EQ(user({QStringLiteral("is-active"), name}).output.trimmed(), QByteArray("active"));
    EXPECT_EQ(user({QStringLiteral("stop"), name}).exitCode, 0);
    const ToolRun status =
        user({QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("ExecMainStatus"),
              QStringLiteral("--value"), name});
    EXPECT_EQ(status.output.trimmed(), QByteArray("0")) << status.output.constData();
    user({QStringLiteral("disable"), name});
    user({QStringLiteral("daemon-reload")});
}

}  // namespace
