/*
 * Checks how a Java runtime is found under a home folder and how the shell script that launches it
 * is written. One test compares the script text literally. Another runs the script with /bin/sh
 * against a small recording runtime, so quoting is judged by what the shell really passes on.
 * There the data goes from FindJavaRuntime into StartScriptValues, through StartScriptText into a
 * file, and comes back as the arguments and class path the runtime wrote to the folder named by
 * STANDIN_OUT.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "remotegui/start_script.h"

using namespace remotegui;

namespace {

bool WriteText(const QString& path, const QByteArray& text, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        return false;
    }
    // Closing writes out the buffered text before the permissions are changed.
    file.close();
    // The execute bits are added to the permissions the file already has, so it stays readable and
    // writable.
    return !executable ||
           file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

// A Java home whose runtime writes its arguments (NUL-separated) and class path next to it.
void MakeStandInJava(const QString& home, const char* runtimeName) {
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("bin")));
    // The shell's printf repeats its format for each argument, so every one ends in a NUL. An
    // argument can never contain that byte, which keeps newlines and quotes inside arguments
    // unambiguous. The class path is one value and needs no terminator.
    ASSERT_TRUE(WriteText(QDir(home).filePath(QStringLiteral("bin/")) + QLatin1String(runtimeName),
                          "#!/bin/sh\n"
                          "printf '%s\\0' \"$@\" > \"$STANDIN_OUT/args\"\n"
                          "printf '%s' \"$CLASSPATH\" > \"$STANDIN_OUT/classpath\"\n",
                          true));
}

QStringList ReadArgs(const QString& path) {
    QFile file(path);
    // An empty list makes the comparison fail when the runtime never ran and so left no file.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = file.readAll();
    // The last NUL ends an argument and does not separate two. Left in place, "a\0b\0" would split
    // into a, b and an extra empty text.
    if (bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    QStringList args;
    for (const QByteArray& part : bytes.split('\0')) {
        args.append(QString::fromUtf8(part));
    }
    return args;
}

}  // namespace

TEST(RemoteGuiRuntime, PjavaIsPreferredAndAJdkServesWithoutIt) {
    QTemporaryDir home;
    JavaRuntime found;
    // A home without a bin folder and an empty home path both give false.
    EXPECT_FALSE(FindJavaRuntime(home.path(), &found));
    EXPECT_FALSE(FindJavaRuntime(QString(), &found));

    MakeStandInJava(home.path(), "java");
    ASSERT_TRUE(FindJavaRuntime(home.path(), &found));
    EXPECT_EQ(found.runtime, home.path() + QStringLiteral("/bin/java"));
    // The class archive is optional: a home with only bin/java is accepted and the field stays
    // empty.
    EXPECT_TRUE(found.classesZip.isEmpty());

    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("lib")));
    ASSERT_TRUE(WriteText(home.path() + QStringLiteral("/lib/classes.zip"), "zip"));
    ASSERT_TRUE(FindJavaRuntime(home.path(), &found));
    EXPECT_EQ(found.classesZip, home.path() + QStringLiteral("/lib/classes.zip"));

    // Now both runtimes exist and pjava has to win. The same struct is passed again, so the call
    // must also replace the path stored earlier.
    MakeStandInJava(home.path(), "pjava");
    ASSERT_TRUE(FindJavaRuntime(home.path(), &found));
    EXPECT_EQ(found.runtime, home.path() + QStringLiteral("/bin/pjava"));
    EXPECT_EQ(found.classesZip, home.path() + QStringLiteral("/lib/classes.zip"));
}

TEST(RemoteGuiStartScript, TextBuildsTheClassPathLineByLine) {
    StartScriptValues v;
    v.java = {QStringLiteral("/opt/pj"), QStringLiteral("/opt/pj/bin/pjava"),
              QStringLiteral("/opt/pj/lib/classes.zip")};
    v.version = QStringLiteral("A.03.00");
    v.jarFiles = {QStringLiteral("a.jar"), QStringLiteral("b.jar"), QStringLiteral("c.jar")};
    v.userName = QStringLiteral("alice");
    v.clientId = QStringLiteral("AA-BB");
    v.mainClass = QStringLiteral("com.example.Front");
    v.address = QStringLiteral("10.0.0.5");
    v.port = QStringLiteral("5002");
    v.label = QStringLiteral("Lab 1:1");
    // Parts the shell must expand, such as $CLASSPATH and $VI_BASE, stand in double quotes, while
    // values from outside stand in single quotes, where nothing is expanded. Adjacent quoted
    // pieces join into one word. VI_BASE is ".", so the class path only works when the script is
    // started from the base folder.
    EXPECT_EQ(StartScriptText(v),
              QStringLiteral("#!/bin/sh\n"
                             "RUNTIME='/opt/pj/bin/pjava'\n"
                             "VI_BASE=.\n"
                             "CLASSPATH='/opt/pj/lib/classes.zip'\n"
                             "CLASSPATH=\"$CLASSPATH:$VI_BASE/collections.jar\"\n"
                             "CLASSPATH=\"$CLASSPATH:$VI_BASE/swing.jar\"\n"
                             "CLASSPATH=\"$CLASSPATH:$VI_BASE/\"'A.03.00'/'a.jar'\n"
                             "CLASSPATH=\"$CLASSPATH:$VI_BASE/\"'A.03.00'/'b.jar'\n"
                             "CLASSPATH=\"$CLASSPATH:$VI_BASE/\"'A.03.00'/'c.jar'\n"
                             "export CLASSPATH\n"
                             "set -x\n"
                             "exec \"$RUNTIME\" '-Dbrindle.guicore.vellclientid=alice;AA-BB' "
                             "'com.example.Front' '10.0.0.5' '5002' 'vi=Lab 1:1'"));

    // Without the archive, the collections.jar line comes first and has to assign CLASSPATH
    // afresh; extending it would pull in a value inherited from the environment.
    v.java.classesZip.clear();
    const QString text = StartScriptText(v);
    EXPECT_FALSE(text.contains(QStringLiteral("classes.zip")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nCLASSPATH=\"$VI_BASE/collections.jar\"\n")));
}

// Every value from outside reaches the runtime as exactly the text it was, and nothing in it runs.
TEST(RemoteGuiStartScript, HostileValuesArriveVerbatimAndRunNothing) {
    // Between them the texts try double quotes, command substitution in both forms, single quotes,
    // a newline, variables, globs, a backslash, and operators with redirection.
    const QStringList hostile = {
        QStringLiteral("x\"; touch PWNED; \""),
        QStringLiteral("$(touch PWNED)"),
        QStringLiteral("`touch PWNED`"),
        QStringLiteral("it's'; touch PWNED; '"),
        QStringLiteral("a\nb; touch PWNED"),
        QStringLiteral("%RUNTIME% $RUNTIME ${HOME} \\ * ?"),
        QStringLiteral("-x ; | & > PWNED < /dev/null"),
    };
    for (const QString& bad : hostile) {
        QTemporaryDir base;
        QTemporaryDir out;
        // A slash cannot be part of a file name. For the last text, the only one with a slash, the
        // home, version and jar get plain names and the text is tried in the user name, client id,
        // address and label alone.
        const QString home =
            QDir(base.path())
                .filePath(bad.contains(QLatin1Char('/')) ? QStringLiteral("java home")
                                                         : QStringLiteral("java ") + bad);
        ASSERT_TRUE(QDir().mkpath(home));
        MakeStandInJava(home, "java");
        JavaRuntime java;
        ASSERT_TRUE(FindJavaRuntime(home, &java));

        StartScriptValues v;
        v.java = java;
        v.version = QStringLiteral("A.03.00") + (bad.contains(QLatin1Char('/')) ? QString() : bad);
        v.jarFiles = {bad.contains(QLatin1Char('/')) ? QStringLiteral("x.jar")
                                                     : bad + QStringLiteral(".jar")};
        v.userName = bad;
        v.clientId = bad;
        v.mainClass = QStringLiteral("com.example.Front");
        v.address = bad;
        v.port = QStringLiteral("5002");
        v.label = bad + QStringLiteral(":1");
        const QString script = QDir(base.path()).filePath(QLatin1String(kStartScript));
        ASSERT_TRUE(WriteText(script, StartScriptText(v).toUtf8()));

        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STANDIN_OUT"), out.path());
        shell.setProcessEnvironment(env);
        // The script's class path is relative to this folder, and a stray touch or redirection to
        // PWNED would leave its file here, where it is looked for below.
        shell.setWorkingDirectory(base.path());
        shell.start(QStringLiteral("/bin/sh"), {QLatin1String(kStartScript)});
        ASSERT_TRUE(shell.waitForFinished(10000));
        // The script ends in exec, so this is the exit code of the recording runtime itself.
        EXPECT_EQ(shell.exitCode(), 0) << qPrintable(bad);

        // Comparing the whole list also catches a value split in two or lost, because the number
        // of arguments would change.
        EXPECT_EQ(ReadArgs(QDir(out.path()).filePath(QStringLiteral("args"))),
                  (QStringList{QStringLiteral("-Dbrindle.guicore.vellclientid=") + bad +
                                   QLatin1Char(';') + bad,
                               QStringLiteral("com.example.Front"), bad, QStringLiteral("5002"),
                               QStringLiteral("vi=") + bad + QStringLiteral(":1")}))
            << qPrintable(bad);
        QFile classPath(QDir(out.path()).filePath(QStringLiteral("classpath")));
        ASSERT_TRUE(classPath.open(QIODevice::ReadOnly));
        // This home has no lib/classes.zip, so the class path starts with collections.jar.
        EXPECT_EQ(QString::fromUtf8(classPath.readAll()),
                  QStringLiteral("./collections.jar:./swing.jar:./") + v.version +
                      QLatin1Char('/') + v.jarFiles[0])
            << qPrintable(bad);
        EXPECT_FALSE(QFileInfo::exists(QDir(base.path()).filePath(QStringLiteral("PWNED"))))
            << qPrintable(bad);
        EXPECT_FALSE(QFileInfo::exists(QDir(out.path()).filePath(QStringLiteral("PWNED"))));
    }
}
