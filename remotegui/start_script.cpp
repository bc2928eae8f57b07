/*
 * Finds the Java runtime below a home folder and builds the text of the shell script that starts a
 * remote GUI with it. The runtime found is one of the script's values, and the values put into the
 * script's lines pass through ShellQuote first. The script names its jar files relative to the
 * current folder, so it has to run in the folder that holds them.
 */
#include "remotegui/start_script.h"

#include <QDir>
#include <QFileInfo>

namespace remotegui {

bool FindJavaRuntime(const QString& javaHome, JavaRuntime* runtime) {
    if (javaHome.isEmpty()) {
        return false;
    }
    const QDir home(javaHome);
    const QString pjava = home.filePath(QStringLiteral("bin/pjava"));
    const QString java = home.filePath(QStringLiteral("bin/java"));
    const QString classes = home.filePath(QStringLiteral("lib/classes.zip"));
    JavaRuntime found;
    found.javaHome = javaHome;
    // pjava wins when both runtimes exist. Its classes.zip is taken without a look at the disk;
    // only the plain java branch checks for the file.
    if (QFileInfo(pjava).isFile()) {
        found.runtime = pjava;
        found.classesZip = classes;
    } else if (QFileInfo(java).isFile()) {
        found.runtime = java;
        if (QFileInfo(classes).isFile()) {
            found.classesZip = classes;
        }
    } else {
        return false;
    }
    if (runtime != nullptr) {
        *runtime = found;
    }
    return true;
}

QString ShellQuote(const QString& value) {
    QString text = value;
    // The shell cannot carry a NUL in an argument; it would cut the word short.
    text.remove(QChar(0));
    // The text it's becomes 'it'\''s'. An empty value becomes '', which the shell still passes on
    // as an argument, so later arguments keep their places.
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString StartScriptText(const StartScriptValues& v) {
    QStringList lines;
    lines << QStringLiteral("#!/bin/sh");
    lines << QStringLiteral("RUNTIME=") + ShellQuote(v.java.runtime);
    lines << QStringLiteral("VI_BASE=.");
    // Without a classes.zip the path starts at collections.jar, because a leading colon would make
    // an empty entry, which Java reads as the current folder.
    if (v.java.classesZip.isEmpty()) {
        lines << QStringLiteral("CLASSPATH=\"$VI_BASE/collections.jar\"");
    } else {
        lines << QStringLiteral("CLASSPATH=") + ShellQuote(v.java.classesZip);
        lines << QStringLiteral("CLASSPATH=\"$CLASSPATH:$VI_BASE/collections.jar\"");
    }
    lines << QStringLiteral("CLASSPATH=\"$CLASSPATH:$VI_BASE/swing.jar\"");
    for (const QString& jar : v.jarFiles) {
        // Quoted pieces that touch form one shell word: version 2.0 and jar a.jar give
        // "$CLASSPATH:$VI_BASE/"'2.0'/'a.jar'. Only the first piece is expanded.
        lines << QStringLiteral("CLASSPATH=\"$CLASSPATH:$VI_BASE/\"") + ShellQuote(v.version) +
                     QLatin1Char('/') + ShellQuote(jar);
    }
    lines << QStringLiteral("export CLASSPATH");
    // The command goes to the output as it runs, for whoever looks at the output later.
    lines << QStringLiteral("set -x");
    lines << QStringLiteral("exec \"$RUNTIME\" ") +
                 ShellQuote(QStringLiteral("-Dbrindle.guicore.vellclientid=") + v.userName +
                            QLatin1Char(';') + v.clientId) +
                 QLatin1Char(' ') + ShellQuote(v.mainClass) + QLatin1Char(' ') +
                 ShellQuote(v.address) + QLatin1Char(' ') + ShellQuote(v.port) + QLatin1Char(' ') +
                 ShellQuote(QStringLiteral("vi=") + v.label);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace remotegui
