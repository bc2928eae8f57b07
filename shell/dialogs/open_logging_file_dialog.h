#pragma once

// "Open Logging File": the PC logging files to open.

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;

namespace shell {

// The PC logging files: "*.log", then "*.txt", then the files without an extension in the
// logging folder, each group sorted by name.
class COpenLoggingFileDialog : public QDialog {
    Q_OBJECT

public:
    COpenLoggingFileDialog(const QString& folder, QWidget* parent = nullptr);
    QString FileName() const { return fileName_; }
    void accept() override;

    static QStringList LoggingFiles(const QString& folder);

private:
    QListWidget* list_;
    QString fileName_;
};

}  // namespace shell
