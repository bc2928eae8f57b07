#pragma once

// The "Remote GUI files" dialog, shown when an instrument's software version has no front-end
// files on this PC, and the chooser through which the launcher asks it and picks the jar files.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "remotegui/remote_gui_files_chooser.h"

class QFileDialog;
class QListWidget;
class QPushButton;

namespace shell {

// Offers to locate the files, to declare the version compatible with an installed one, or to
// give up the launch.
class CInstallVIDialog : public QDialog {
    Q_OBJECT

public:
    CInstallVIDialog(const QString& version, const QStringList& installed,
                     QWidget* parent = nullptr);

    // Cancelled until a button other than "Cancel" ends the dialog.
    RemoteGuiFilesChoice Choice() const { return choice_; }

    // The installed versions in the order the list shows them: without regard to case, names
    // that differ only in case in plain order.
    static QStringList SortedVersions(QStringList versions);

private:
    void SelectionChanged();
    void Locate();
    void SetCompatibility();

    QListWidget* list_;
    QPushButton* setCompatibility_;
    RemoteGuiFilesChoice choice_;
};

// Shows the dialog and the jar file picker over the given window.
class CRemoteGuiFilesChooser : public ARemoteGuiFilesChooser {
public:
    // Runs the prepared file-open dialog and returns the chosen paths, empty when cancelled.
    // Replaceable because a native file dialog cannot be worked by a test.
    using FileDialogRunner = std::function<QStringList(QFileDialog& dialog)>;

    explicit CRemoteGuiFilesChooser(QWidget* parent = nullptr);

    void SetFileDialogRunner(FileDialogRunner runner);
    // The runner used unless replaced: the dialog modal, its selection when accepted.
    static QStringList RunFileDialog(QFileDialog& dialog);

    RemoteGuiFilesChoice Ask(const QString& version, const QStringList& installed) override;
    // The paths come as Qt writes them, with "/" between the parts.
    QStringList SelectJarFiles(const QString& version) override;

private:
    QPointer<QWidget> parent_;
    FileDialogRunner runner_;
};

}  // namespace shell
