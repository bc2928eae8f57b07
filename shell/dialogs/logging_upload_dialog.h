#pragma once

// "Upload Logging File": the instrument's logging files copied to the PC.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "shell/widgets/file_name_edit.h"

namespace app {
class CApplicationCore;
}  // namespace app

namespace session {
class CInstrument;
}

class QListWidget;
class QPushButton;

namespace shell {

class CTransferProgress;

// "&Upload Logging File..." once the instrument is connected and fully compatible.
void RunUploadLoggingFile(app::CApplicationCore& core, session::CInstrument& instrument,
                          QWidget* parent);

// The file names the instrument list offers: the first field of every catalogue entry that has
// more than two fields (an entry without its mark and time stamp is no logging file).
QStringList InstrumentLoggingFileNames(const QStringList& entries);

// The PC's logging files beside the instrument's, with copy, remove (after the operator's yes)
// and the folder. Each instrument operation runs to its end and reports by a numbered message;
// until it arrives the controls stay disabled under the wait cursor, except the "Cancel" of a
// copy or of a wait for the instrument's transaction in flight.
class CLoggingUploadDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxName = 64;

    CLoggingUploadDialog(session::CInstrument& instrument, const QString& loggingFolder,
                         const QString& hostName, QWidget* parent = nullptr);
    ~CLoggingUploadDialog() override;

    const QString& HostName() const { return hostName_; }
    // True from the start of an instrument operation until its completion message.
    bool Busy() const { return busy_; }
    CTransferProgress* Progress() const { return progress_; }

    // Closing is held back while an operation runs, except when the connection is lost.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void Open();
    void FillPcList();
    void AddPcFile(const QString& name);
    void ReadCatalogue();
    // Starts an instrument operation whose outcome arrives as its completion message.
    void StartOperation(QCoro::Task<bool> operation);
    void NoteOutcome(const QString& failure, bool cancelled);
    void CatalogueRead(bool succeeded);
    void InstrumentFileSelected();
    QCoro::Task<> Copy();
    void FileCopied(bool succeeded);
    QCoro::Task<> Remove();
    void FileRemoved(bool succeeded);
    void ManageFiles();
    void ConnectionLost();
    void SetBusy(bool busy);
    void UpdateCopyButton();
    void Forget();
    QString SelectedInstrumentFile() const;

    session::CInstrument& instrument_;
    QString loggingFolder_;
    QString hostName_;

    QListWidget* pcList_;
    QListWidget* instrumentList_;
    QPushButton* manage_;
    QPushButton* remove_;
    QPushButton* copy_;
    CFileNameEdit* nameEdit_;
    QPushButton* close_;
    CTransferProgress* progress_;

    bool opened_ = false;
    bool busy_ = false;
    bool waitCursor_ = false;
    bool closed_ = false;
    bool connectionLost_ = false;
    // The copy that runs: its name in the logging folder and its path there.
    QString copyName_;
    QString copyPath_;
    // Why the last operation failed, and whether the operator stopped it.
    QString failure_;
    bool cancelled_ = false;
};

}  // namespace shell
