#pragma once

// The Java environment the remote GUI runs in, and the shell script that starts it: the class
// path line by line, then exec of the runtime so the started process becomes the Java program.

#include <QString>
#include <QStringList>

namespace remotegui {

inline constexpr const char* kStartScript = "start_vi.sh";

struct JavaRuntime {
    QString javaHome;
    QString runtime;     // the program to exec
    QString classesZip;  // empty when the runtime has none
};

// The runtime under JavaHome: "bin/pjava" with "lib/classes.zip"; without pjava a plain
// "bin/java" (a JDK), with classes.zip only when it is there. False when neither runtime exists.
bool FindJavaRuntime(const QString& javaHome, JavaRuntime* runtime);

struct StartScriptValues {
    JavaRuntime java;
    QString version;
    QStringList jarFiles;
    QString userName;
    QString clientId;
    QString mainClass;
    QString address;
    QString port;
    QString label;
};

// The text as one POSIX shell word: single-quoted, with any quote inside closed, escaped and
// reopened, so nothing in it is expanded or run.
QString ShellQuote(const QString& value);

// The script text; each line ends in a line feed except the last.
QString StartScriptText(const StartScriptValues& values);

}  // namespace remotegui
