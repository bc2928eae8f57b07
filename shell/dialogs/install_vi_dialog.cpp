/*
 * Asks what to do when the Remote GUI files for a version are not installed, and picks the jar
 * files to install. Ask runs the dialog, whose buttons store a choice before accepting, and
 * returns that choice, or a default one if the dialog was dismissed. SelectJarFiles prepares a
 * file dialog, passes it to the replaceable runner and filters the paths that come back. The two
 * calls share just the parent window and keep no state from one to the next.
 */
#include "shell/dialogs/install_vi_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace shell {

namespace {

// The version comes from the instrument, so it is shown as plain text, never as markup.
QLabel* TextLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Compares character by character, not by numeric value, so "1.10" comes before "1.9". Names equal
// but for case fall back to the case-sensitive comparison, which puts "V2" before "v2" whatever
// order they came in. The list is taken by value, so the caller's own copy keeps its order.
QStringList CInstallVIDialog::SortedVersions(QStringList versions) {
    std::stable_sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return versions;
}

CInstallVIDialog::CInstallVIDialog(const QString& version, const QStringList& installed,
                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("InstallVIDialog"));
    setWindowTitle(QStringLiteral("Remote GUI files"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(TextLabel(
        QStringLiteral("The Remote GUI files for version %1 are not installled in M318V Linescope")
            .arg(version),
        QStringLiteral("notInstalledText"), this));
    layout->addSpacing(8);
    auto* locateRow = new QHBoxLayout;
    locateRow->addWidget(
        TextLabel(QStringLiteral(
                      "If the files are elsewhere on your PC or network they can now be installed"),
                  QStringLiteral("locateText"), this),
        1);
    auto* locate = new QPushButton(QStringLiteral("Locate and Install..."), this);
    locate->setObjectName(QStringLiteral("locateButton"));
    locateRow->addWidget(locate, 0, Qt::AlignTop);
    layout->addLayout(locateRow);
    layout->addSpacing(8);

    // A single arg call fills both places, because it replaces every occurrence of the
    // lowest-numbered marker.
    layout->addWidget(TextLabel(
        QStringLiteral("If Halvorn Technologies have confirmed that %1 is compatible with another "
                       "installed version then those files can be used for the %1 Remote GUI")
            .arg(version),
        QStringLiteral("compatibleText"), this));
    auto* compatibleRow = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("versionsList"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->addItems(SortedVersions(installed));
    compatibleRow->addWidget(list_, 1);
    setCompatibility_ = new QPushButton(QStringLiteral("Set compatibility"), this);
    setCompatibility_->setObjectName(QStringLiteral("setCompatibilityButton"));
    compatibleRow->addWidget(setCompatibility_, 0, Qt::AlignTop);
    layout->addLayout(compatibleRow);

    auto* cancelRow = new QHBoxLayout;
    cancelRow->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancelRow->addWidget(cancel);
    layout->addLayout(cancelRow);

    // No entry is current at first, so nothing is selected until the operator picks one.
    list_->setCurrentRow(-1);
    connect(list_, &QListWidget::itemSelectionChanged, this, &CInstallVIDialog::SelectionChanged);
    connect(locate, &QPushButton::clicked, this, &CInstallVIDialog::Locate);
    connect(setCompatibility_, &QPushButton::clicked, this, &CInstallVIDialog::SetCompatibility);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Called by hand because no selection signal has arrived yet; it leaves the compatibility
    // button disabled until a version is picked.
    SelectionChanged();
    resize(460, sizeHint().height());
}

void CInstallVIDialog::SelectionChanged() {
    setCompatibility_->setEnabled(!list_->selectedItems().isEmpty());
}

void CInstallVIDialog::Locate() {
    // The choice is stored before accept, so whatever reacts to the dialog closing already sees
    // it. Locate carries no version; the jar files are picked in a separate step.
    choice_ = RemoteGuiFilesChoice{RemoteGuiFilesChoice::Kind::Locate, QString()};
    accept();
}

void CInstallVIDialog::SetCompatibility() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // Holds even if the slot is reached without the button: first() below needs a non-empty list.
    if (selected.isEmpty()) {
        return;
    }
    choice_ =
        RemoteGuiFilesChoice{RemoteGuiFilesChoice::Kind::Compatible, selected.first()->text()};
    accept();
}

CRemoteGuiFilesChooser::CRemoteGuiFilesChooser(QWidget* parent)
    : parent_(parent), runner_(&CRemoteGuiFilesChooser::RunFileDialog) {}

// An empty function brings back the standard runner, so runner_ can always be called;
// SelectJarFiles does so without a check, and calling an empty std::function would throw.
void CRemoteGuiFilesChooser::SetFileDialogRunner(FileDialogRunner runner) {
    runner_ = runner ? std::move(runner) : FileDialogRunner(&CRemoteGuiFilesChooser::RunFileDialog);
}

QStringList CRemoteGuiFilesChooser::RunFileDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

// parent_ is a QPointer, so if the window has been destroyed in the meantime the dialog simply
// opens without a parent. The choice is returned by value, as the dialog ends with this call.
RemoteGuiFilesChoice CRemoteGuiFilesChooser::Ask(const QString& version,
                                                 const QStringList& installed) {
    CInstallVIDialog dialog(version, installed, parent_);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.Choice();
}

QStringList CRemoteGuiFilesChooser::SelectJarFiles(const QString& version) {
    QFileDialog dialog(parent_, QStringLiteral("Select all jar files for ") + version);
    dialog.setObjectName(QStringLiteral("selectJarFilesDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("Jar Files (*.jar)"));
    // A cancelled dialog yields an empty list here, and the filter below can empty it too, so the
    // caller cannot tell the two apart. If a.jar and b.jar are picked and b.jar is deleted before
    // the dialog closes, a.jar alone is returned. The remaining paths keep their order.
    QStringList files = runner_(dialog);
    // A path that vanished while the dialog was open is dropped rather than handed on.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& path) { return !QFileInfo(path).isFile(); }),
                files.end());
    return files;
}

}  // namespace shell
