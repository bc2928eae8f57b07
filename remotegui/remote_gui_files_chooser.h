#pragma once

// What the launcher asks the operator when an instrument's software version has no front-end
// files: the "Remote GUI files" dialog and its file chooser, supplied by the windowed program.

#include <QString>
#include <QStringList>

struct RemoteGuiFilesChoice {
    enum class Kind { Cancelled, Locate, Compatible };
    Kind kind = Kind::Cancelled;
    // With Compatible: the installed version whose files serve.
    QString compatibleVersion;
};

class ARemoteGuiFilesChooser {
public:
    virtual ~ARemoteGuiFilesChooser() = default;

    // The dialog for the version, offering the installed versions (shown sorted).
    virtual RemoteGuiFilesChoice Ask(const QString& version, const QStringList& installed) = 0;
    // The jar files the operator picks for the version; empty when cancelled.
    virtual QStringList SelectJarFiles(const QString& version) = 0;
};
