/*
 * Prints the names in the instrument list, one per line, for the shell's completion. The settings
 * file, when one is named, is put in force before the install folder and the list's path are
 * worked out. A missing settings file or list ends the run quietly with status 0.
 */
#include "cli/completion_lists.h"

#include <QFileInfo>
#include <cstdio>

#include "platform/install_dir.h"
#include "platform/settings_store.h"
#include "session/instrument_list_file.h"

namespace cli {

int PrintInstrumentNames(const QStringList& words) {
    QString installDir;
    QString settingsFile;
    // Stopping one word short of the end leaves a value for ++at to take; an option standing last
    // is passed over.
    for (qsizetype at = 0; at + 1 < words.size(); ++at) {
        if (words.at(at) == QLatin1String("--install-dir")) {
            installDir = words.at(++at);
        } else if (words.at(at) == QLatin1String("--settings")) {
            settingsFile = words.at(++at);
        }
    }
    // Only read: a settings file that is not there is not made.
    if (!settingsFile.isEmpty()) {
        if (!QFileInfo(settingsFile).isFile()) {
            return 0;
        }
        platform::SettingsStore::UseFile(QFileInfo(settingsFile).absoluteFilePath());
    }
    session::CSessionContext context;
    context.installDir = installDir.isEmpty() ? platform::InstallDir() : installDir;
    const QString path = context.Path(QString::fromLatin1(session::instrument_list::kFileName));
    if (!QFileInfo(path).isFile()) {
        return 0;
    }
    for (const auto& instrument : session::instrument_list::Read(path, context)) {
        std::printf("%s\n", instrument->Name().toLocal8Bit().constData());
    }
    return 0;
}

}  // namespace cli
