#pragma once

// The "Configuration Manager": settings between the instrument's slots and ".per" files on the PC.
//
// Each instrument step runs to its end while the event loop keeps running and then posts its
// completion message to the page (or sheet) that started it; the next step of a chain starts
// when that message arrives. While a chain runs the sheet shows the wait cursor and the pages
// disable their slot and action buttons, so one transfer at a time reaches the instrument.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <initializer_list>

#include "shell/widgets/file_name_edit.h"

namespace app {
class CApplicationCore;
}  // namespace app

namespace session {
class CInstrument;
}

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace shell {

class CConfigPropertySheet;
class CTransferProgress;

inline constexpr int kSettingsSlotCount = 4;

// Whether a file of fileSize bytes that starts with head is a settings file of the instrument
// version: longer than 100 bytes, with the version it records equal to it, ignoring case.
bool IsSettingsFileOfVersion(const QByteArray& head, qint64 fileSize, const QString& version);

// The titles (names without folder and ".per") of the folder's settings files of the version,
// sorted by name.
QStringList SettingsFileTitles(const QString& folder, const QString& version);

// What every page shows: the PC's settings files and the instrument's slots with their names.
class CConfigPage : public QWidget {
    Q_OBJECT

public:
    // 0 is "Current &Settings", 1 to 4 the user slots.
    int ChosenSlot() const;
    void ChooseSlot(int slot);
    QRadioButton* SlotButton(int slot) const { return slotButtons_.at(slot); }
    QLineEdit* SlotNameField(int slot) const { return slotNames_.at(slot - 1); }
    QListWidget* PcList() const { return pcList_; }
    // The selected PC file's title; empty when none is selected.
    QString SelectedPcFile() const;

    // Shows a slot's name (slot 1 to 4).
    virtual void SetSlotName(int slot, const QString& name);
    void SetPcFiles(const QStringList& titles);
    // Adds a title that is not yet listed (selected when it is the only entry).
    void AddPcFile(const QString& title);
    // Enables the slot and action buttons by the page's rules; none while a transfer runs.
    virtual void UpdateControls() = 0;

protected:
    CConfigPage(CConfigPropertySheet& sheet, session::CInstrument& instrument,
                const QString& objectName);

    virtual void SlotChosen(int slot);
    // The slot buttons enabled as the page allows, all disabled while a transfer runs.
    void EnableSlotButtons(bool currentAllowed);
    bool Busy() const;
    void BeginTransfer();
    void EndTransfer();
    // Ends the transfer, then tells the operator (unless the sheet is closing).
    void Fail(const QString& text);
    // Fail for the step that just ended, with why it failed; a step the operator stopped ends
    // the transfer without a word.
    void FailStep(const QString& text);
    // Ends the transfer after taking control did not succeed, telling why when it failed.
    void FailControl(bool controlled);
    // Begins a transfer that changes the instrument's settings: takes control first (progress,
    // when given, shows a wait for the instrument meanwhile and stays up), then refuses while a
    // measurement runs; false when the transfer has ended again.
    QCoro::Task<bool> BeginControlledTransfer(QString measuringRefusal,
                                              CTransferProgress* progress);
    // Starts a transfer whose outcome arrives as the instrument's completion message.
    void StartTransfer(QCoro::Task<bool> transfer);
    // The PC list, the page's actions in a column beside it, the slots, and the progress (if
    // any) below them.
    void ArrangePage(std::initializer_list<QWidget*> actions, QWidget* progress);
    // Whether the message is the completion the page waits for; a late or foreign one is not.
    bool IsCompletion(QEvent* event, int message, bool* success) const;
    bool Closing() const;

    QWidget* PcBox() const { return pcBox_; }
    QWidget* SlotBox() const { return slotBox_; }

    CConfigPropertySheet& sheet_;
    session::CInstrument& instrument_;

private:
    QWidget* pcBox_;
    QWidget* slotBox_;
    QListWidget* pcList_;
    std::array<QRadioButton*, kSettingsSlotCount + 1> slotButtons_{};
    std::array<QLineEdit*, kSettingsSlotCount> slotNames_{};
    // Why the last step started failed, and whether the operator stopped it.
    QString stepFailure_;
    bool stepCancelled_ = false;
};

// "Copy to Instrument": a PC file sent as the current settings, or into a user slot.
class CConfigDownloadPage : public CConfigPage {
    Q_OBJECT

public:
    CConfigDownloadPage(CConfigPropertySheet& sheet, session::CInstrument& instrument);
    void UpdateControls() override;

    QPushButton* RecallButton() const { return recall_; }
    QPushButton* OverwriteButton() const { return overwrite_; }
    CTransferProgress* Progress() const { return progress_; }

protected:
    void customEvent(QEvent* event) override;
    void SlotChosen(int slot) override;

private:
    enum class Step { None, Sending, Naming, Saving };

    QCoro::Task<> Start(bool intoSlot);
    void Finish();

    QPushButton* recall_;
    QPushButton* overwrite_;
    CTransferProgress* progress_;
    Step step_ = Step::None;
    QString title_;
    int slot_ = 0;
};

// "Copy From Instrument": the current settings or a user slot into a PC file.
class CConfigUploadPage : public CConfigPage {
    Q_OBJECT

public:
    CConfigUploadPage(CConfigPropertySheet& sheet, session::CInstrument& instrument);
    void UpdateControls() override;
    void SetSlotName(int slot, const QString& name) override;

    QPushButton* SaveButton() const { return save_; }
    CFileNameEdit* NameEdit() const { return name_; }
    CTransferProgress* Progress() const { return progress_; }

protected:
    void customEvent(QEvent* event) override;
    void SlotChosen(int slot) override;

private:
    enum class Step { None, Recalling, Receiving };

    QCoro::Task<> Start();
    void Receive();

    QPushButton* save_;
    CFileNameEdit* name_;
    CTransferProgress* progress_;
    Step step_ = Step::None;
    QString fileName_;
};

// "Stored Settings": a user slot recalled into the current settings, and the PC folder.
class CConfigManagePage : public CConfigPage {
    Q_OBJECT

public:
    CConfigManagePage(CConfigPropertySheet& sheet, session::CInstrument& instrument);
    void UpdateControls() override;

    QPushButton* RecallButton() const { return recall_; }
    QPushButton* ManageButton() const { return manage_; }
    CTransferProgress* Progress() const { return progress_; }

protected:
    void customEvent(QEvent* event) override;
    void SlotChosen(int slot) override;

private:
    QCoro::Task<> Recall();
    void ManageFiles();

    QPushButton* recall_;
    QPushButton* manage_;
    CTransferProgress* progress_;
    bool recalling_ = false;
};

class CConfigPropertySheet : public QDialog {
    Q_OBJECT

public:
    explicit CConfigPropertySheet(session::CInstrument& instrument, QWidget* parent = nullptr);
    ~CConfigPropertySheet() override;

    CConfigDownloadPage* DownloadPage() const { return download_; }
    CConfigUploadPage* UploadPage() const { return upload_; }
    CConfigManagePage* ManagePage() const { return manage_; }
    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* CloseButton() const { return close_; }

    // Installation folder + "\Configuration".
    QString ConfigurationFolder() const;
    const std::array<QString, kSettingsSlotCount>& SlotNames() const { return slotNames_; }
    // The slot's new name on every page (slot 1 to 4).
    void SetSlotName(int slot, const QString& name);
    // A file saved on the PC joins every page's list.
    void AddPcFile(const QString& title);

    // True from the start of a transfer until its last completion message.
    bool Busy() const { return busy_; }
    void BeginTransfer();
    void EndTransfer();
    // True once the sheet closes because the connection was lost.
    bool Closing() const { return closing_; }

    // Closing is refused while a transfer runs (its completion still has to arrive), except
    // when the connection was lost.
    void done(int result) override;

protected:
    void customEvent(QEvent* event) override;

private:
    void ReadSlotNames();
    void UpdatePages();
    void Forget();

    session::CInstrument& instrument_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    QPushButton* close_;
    CConfigDownloadPage* download_;
    CConfigUploadPage* upload_;
    CConfigManagePage* manage_;
    std::array<QString, kSettingsSlotCount> slotNames_;
    // Filled by the instrument while the names are read, shown when its message arrives.
    std::array<QString, kSettingsSlotCount> readNames_;
    bool readingNames_ = false;
    // Why the names could not be read, and whether the operator stopped the reading.
    QString namesFailure_;
    bool namesCancelled_ = false;
    bool busy_ = false;
    bool closing_ = false;
};

// "Con&figuration Manager..." once the instrument is connected and fully compatible.
void RunConfigurationManager(app::CApplicationCore& core, session::CInstrument& instrument,
                             QWidget* parent);

}  // namespace shell
