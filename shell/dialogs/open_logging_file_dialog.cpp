/*
 * Lets the operator pick one logging file from a folder. The constructor fills the list from
 * LoggingFiles(), and accept(), reached by OK or a double click, keeps the chosen name for
 * FileName(). That name stays empty after Cancel.
 */
#include "shell/dialogs/open_logging_file_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace shell {

// Returns bare file names, so the caller has to add the folder again. The groups cannot overlap,
// and a file such as "data.csv" falls in none of them. A folder that does not exist gives an empty
// list.
QStringList COpenLoggingFileDialog::LoggingFiles(const QString& folder) {
    const QDir dir(folder);
    QStringList names = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    names += dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    // A copy is saved under the name the operator gave, which need not have an extension.
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (file.suffix().isEmpty()) {
            names.append(file.fileName());
        }
    }
    return names;
}

COpenLoggingFileDialog::COpenLoggingFileDialog(const QString& folder, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("OpenLoggingFileDialog"));
    setWindowTitle(QStringLiteral("Open Logging File"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Logging file"), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("files"));
    // The widget orders the items by their text, across the groups that LoggingFiles() returns.
    list_->setSortingEnabled(true);
    list_->addItems(LoggingFiles(folder));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &COpenLoggingFileDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COpenLoggingFileDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &COpenLoggingFileDialog::accept);
}

void COpenLoggingFileDialog::accept() {
    QListWidgetItem* item = list_->currentItem();
    // An item can stay current after its selection is cleared, so both are tested; with nothing
    // selected the dialog stays open.
    if (item == nullptr || !item->isSelected()) {
        return;
    }
    fileName_ = item->text();
    QDialog::accept();
}

}  // namespace shell
