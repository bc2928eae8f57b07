// The console program as installed: "scpi" runs in a program that loads none of the supervisor's
// libraries, and every other command reaches the full program it hands over to.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Ran {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Ran RunProgram(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// The dynamic loader's list of what the program needs, without running it.
TEST(ConsoleProgram, ScpiLoadsNoneOfTheSupervisorsLibraries) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    const Ran ran =
        RunProgram(QStringLiteral(LINESCOPE_CLI), {QStringLiteral("scpi")}, environment);
    ASSERT_TRUE(ran.out.contains("libQt6Network")) << ran.out.constData();
    for (const char* library : {"libodbc", "libcurl", "libsqlite3", "libQt6HttpServer",
                                "libsystemd", "libxcb", "libQt6Sql", "libQt6Widgets"}) {
        EXPECT_FALSE(ran.out.contains(library)) << library << " in\n" << ran.out.constData();
    }
}

TEST(ConsoleProgram, EveryOtherCommandReachesTheFullProgram) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out;  // in standard output
        const char* err;  // in standard error
    } cases[] = {
        {{}, 2, "", "usage: linescope-cli scpi ..."},
        {{QStringLiteral("help")}, 0, "usage: linescope-cli supervise [--install-dir DIR]", ""},
        {{QStringLiteral("supervise"), QStringLiteral("--help")},
         0,
         "usage: linescope-cli supervise [--install-dir DIR]",
         ""},
        {{QStringLiteral("supervise"), QStringLiteral("--duration")},
         2,
         "",
         "linescope-cli supervise: --duration needs a value"},
        {{QStringLiteral("nothing")}, 2, "", "unknown command nothing"},
        {{QStringLiteral("scpi"), QStringLiteral("--help")}, 0, "usage: linescope-cli scpi", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Ran ran = RunProgram(QStringLiteral(LINESCOPE_CLI), c.arguments);
        EXPECT_EQ(ran.exitCode, c.exitCode);
        EXPECT_TRUE(ran.out.contains(c.out)) << ran.out.constData();
        EXPECT_TRUE(ran.err.contains(c.err)) << ran.err.constData();
    }
}

// A copy of the console program without the full program at its place says so, and "scpi"
// still works there.
TEST(ConsoleProgram, MissingFullProgramIsSaid) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("linescope-cli"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LINESCOPE_CLI), copy));
    const Ran supervise = RunProgram(copy, {QStringLiteral("supervise"), QStringLiteral("--help")});
    EXPECT_EQ(supervise.exitCode, 127);
    EXPECT_TRUE(supervise.err.startsWith("linescope-cli: cannot start "))
        << supervise.err.constData();
    const Ran scpi = RunProgram(copy, {QStringLiteral("scpi"), QStringLiteral("--help")});
    EXPECT_EQ(scpi.exitCode, 0);
    EXPECT_TRUE(scpi.out.startsWith("usage: linescope-cli scpi")) << scpi.out.constData();
}

}  // namespace
