/*
 * Moves settings between an instrument's user slots and ".per" files on the PC through a modal
 * sheet of three pages. A click starts a coroutine that marks the sheet busy, takes control of the
 * instrument where the step needs it, and starts a first command. The command's posted completion
 * message lands in the page's customEvent, which picks the next step from the page's state or ends
 * the transfer. The busy and closing flags live in the sheet and are read by the pages, so one
 * transfer blocks the others and a lost connection stops a chain between steps. Slot names and
 * file titles change through the sheet, which passes them to the three pages.
 */
#include "shell/dialogs/config_property_sheet.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/posted_message.h"
#include "platform/safe_file.h"
#include "platform/ui_services.h"
#include "session/instrument.h"
#include "shell/dialogs/transfer_progress.h"
#include "shell/vell_app.h"

using app::CApplicationCore;

using session::CInstrument;
namespace instrument_message = session::instrument_message;

namespace shell {

namespace {

const QString kCaption = QStringLiteral("Configuration Transfer");
// The limit itself is too small: a file of 100 bytes is refused, one of 101 goes on to the version
// check.
constexpr qint64 kMinimumSettingsFileSize = 100;
// The fixed header, the version's length byte and the longest version a file can record.
constexpr qint64 kVersionFieldEnd = 5 + 255;

void Warn(const QString& text) {
    platform::Ui().MessageBox(text, kCaption, platform::MessageIcon::Warning,
                              platform::MessageButtons::Ok);
}

// The instrument calls for saving and recalling take the slot as decimal text, so slot 3 goes out
// as "3".
QString SlotText(int slot) {
    return QString::number(slot);
}

}  // namespace

// Compares the version stored in the header with the one given. With a length byte of 7, head must
// hold at least 12 bytes and bytes 5 to 11 are compared. The length is read as unsigned because a
// value above 127 could otherwise turn negative and slip past the bounds check below.
bool IsSettingsFileOfVersion(const QByteArray& head, qint64 fileSize, const QString& version) {
    if (fileSize <= kMinimumSettingsFileSize || head.size() < 5) {
        return false;
    }
    // The file records its version as a length byte and that many bytes; for the instrument's
    // seven-character versions these are the seven bytes at offset 5.
    const int length = static_cast<unsigned char>(head.at(4));
    // A header that ends inside the version field is refused instead of being compared in part.
    // The longest length, 255, needs 260 bytes, which is exactly what SettingsFileTitles reads.
    if (head.size() < 5 + length) {
        return false;
    }
    return QString::fromLatin1(head.mid(5, length)).compare(version, Qt::CaseInsensitive) == 0;
}

// Opens each candidate and reads at most its first 260 bytes, so large files cost no more than
// small ones. A file that can't be opened is left out without a message.
QStringList SettingsFileTitles(const QString& folder, const QString& version) {
    QStringList titles;
    // Case-sensitive, so that every file listed is the one the title's ".per" name opens.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.per")}, QDir::Files | QDir::CaseSensitive,
                                   QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (IsSettingsFileOfVersion(file.read(kVersionFieldEnd), file.size(), version)) {
            // Only the last suffix is dropped: "room.a.per" is listed as "room.a", and adding
            // ".per" gives the file's name back.
            titles.append(info.completeBaseName());
        }
    }
    return titles;
}

// --- CConfigPage ---

CConfigPage::CConfigPage(CConfigPropertySheet& sheet, CInstrument& instrument,
                         const QString& objectName)
    : QWidget(nullptr), sheet_(sheet), instrument_(instrument) {
    setObjectName(objectName);

    pcBox_ = new QWidget(this);
    auto* pcLayout = new QVBoxLayout(pcBox_);
    pcLayout->setContentsMargins(0, 0, 0, 0);
    pcList_ = new QListWidget(pcBox_);
    pcList_->setObjectName(QStringLiteral("pcFiles"));
    pcList_->setSelectionMode(QAbstractItemView::SingleSelection);
    pcList_->setMinimumWidth(180);
    auto* pcLabel = new QLabel(QStringLiteral("Settings on &PC"), pcBox_);
    pcLabel->setBuddy(pcList_);
    pcLayout->addWidget(pcLabel);
    pcLayout->addWidget(pcList_, 1);

    auto* slotBox = new QGroupBox(this);
    slotBox_ = slotBox;
    auto* slotGrid = new QGridLayout(slotBox);
    auto* group = new QButtonGroup(this);
    // The slot number serves as button id, grid row and index into slotButtons_. Slot 0 has no
    // name field, so slotNames_ is shifted by one: with four slots there are five buttons, and the
    // name of slot 4 is at index 3.
    for (int slot = 0; slot <= kSettingsSlotCount; ++slot) {
        auto* button = new QRadioButton(
            slot == 0 ? QStringLiteral("Current &Settings") : QStringLiteral("User &%1").arg(slot),
            slotBox);
        button->setObjectName(slot == 0 ? QStringLiteral("currentSettings")
                                        : QStringLiteral("user%1").arg(slot));
        group->addButton(button, slot);
        slotButtons_.at(slot) = button;
        slotGrid->addWidget(button, slot, 0);
        if (slot > 0) {
            auto* name = new QLineEdit(slotBox);
            name->setObjectName(QStringLiteral("slotName%1").arg(slot));
            name->setReadOnly(true);
            name->setFocusPolicy(Qt::NoFocus);
            name->setMinimumWidth(160);
            slotNames_.at(slot - 1) = name;
            slotGrid->addWidget(name, slot, 1);
        }
    }
    slotGrid->setRowStretch(kSettingsSlotCount + 1, 1);
    // Switching slots toggles two buttons, and only the newly checked one is passed on. No button
    // is checked while this constructor runs, so the virtual SlotChosen is first reached from a
    // derived constructor's ChooseSlot, after that page has made its own widgets.
    connect(group, &QButtonGroup::idToggled, this, [this](int slot, bool checked) {
        if (checked) {
            SlotChosen(slot);
        }
    });
    connect(pcList_, &QListWidget::currentRowChanged, this, [this] { UpdateControls(); });
}

// Falls back to 0, the current settings, when no button is checked.
int CConfigPage::ChosenSlot() const {
    for (int slot = 0; slot <= kSettingsSlotCount; ++slot) {
        if (slotButtons_.at(slot)->isChecked()) {
            return slot;
        }
    }
    return 0;
}

// Checking the button emits the group's signal, so a real change of slot also runs the page's
// SlotChosen. Numbers outside 0 to 4 are ignored.
void CConfigPage::ChooseSlot(int slot) {
    if (slot >= 0 && slot <= kSettingsSlotCount) {
        slotButtons_.at(slot)->setChecked(true);
    }
}

// Qt keeps the current item apart from the selection, so a current row that is not selected counts
// as no file.
QString CConfigPage::SelectedPcFile() const {
    const QListWidgetItem* item = pcList_->currentItem();
    if (item == nullptr || !item->isSelected()) {
        return QString();
    }
    return item->text();
}

void CConfigPage::SetSlotName(int slot, const QString& name) {
    if (slot >= 1 && slot <= kSettingsSlotCount) {
        slotNames_.at(slot - 1)->setText(name);
    }
}

// Replaces the whole list and selects its first row. The closing update covers a list that was and
// stays empty, for which no row change is signalled.
void CConfigPage::SetPcFiles(const QStringList& titles) {
    pcList_->clear();
    pcList_->addItems(titles);
    if (pcList_->count() > 0) {
        pcList_->setCurrentRow(0);
    }
    UpdateControls();
}

// Inserts by a linear scan that relies on the list being sorted without regard to case. Adding
// "beta" to "alpha" and "Gamma" passes "alpha", stops at "Gamma" and inserts at row 1. The
// duplicate test does regard case, so "Test" can join "test" and is placed after it.
void CConfigPage::AddPcFile(const QString& title) {
    if (!pcList_->findItems(title, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
        return;
    }
    int row = 0;
    while (row < pcList_->count() &&
           pcList_->item(row)->text().compare(title, Qt::CaseInsensitive) <= 0) {
        ++row;
    }
    pcList_->insertItem(row, title);
    if (pcList_->count() == 1) {
        pcList_->setCurrentRow(0);
    }
    UpdateControls();
}

void CConfigPage::SlotChosen(int /*slot*/) {
    UpdateControls();
}

// currentAllowed concerns slot 0 alone; the user slots depend only on whether a transfer runs.
void CConfigPage::EnableSlotButtons(bool currentAllowed) {
    const bool idle = !Busy();
    slotButtons_.at(0)->setEnabled(currentAllowed && idle);
    for (int slot = 1; slot <= kSettingsSlotCount; ++slot) {
        slotButtons_.at(slot)->setEnabled(idle);
    }
}

bool CConfigPage::Busy() const {
    return sheet_.Busy();
}

void CConfigPage::BeginTransfer() {
    sheet_.BeginTransfer();
}

void CConfigPage::EndTransfer() {
    sheet_.EndTransfer();
}

// The transfer ends before the message is shown, so the sheet is no longer marked busy when the
// operator is told. During closing only the message is left out; the busy state is still cleared.
void CConfigPage::Fail(const QString& text) {
    EndTransfer();
    if (!Closing()) {
        Warn(text);
    }
}

// Uses the outcome that StartTransfer stored for the step, so it is meant for steps started there.
// Failures found before a step has started go through Fail or FailControl.
void CConfigPage::FailStep(const QString& text) {
    // A command the operator stopped is no failure to report.
    if (stepCancelled_) {
        EndTransfer();
        return;
    }
    Fail(FailureText(text, stepFailure_));
}

// Also called with controlled true, when control was gained but the sheet began closing during the
// wait. The reason is copied first, before ending the transfer updates the pages.
void CConfigPage::FailControl(bool controlled) {
    // The operator's own no, or a lock already told of, ends the transfer without a word.
    const QString why = instrument_.LastFailure();
    if (controlled || Closing() || instrument_.TransferCancelled() || why.isEmpty()) {
        EndTransfer();
        return;
    }
    Fail(FailureText(QStringLiteral("Failed to take control of the instrument"), why));
}

// The progress spans all three columns below the rest. Spare width goes to column 0, so the PC
// list grows while the actions and slots keep their size.
void CConfigPage::ArrangePage(std::initializer_list<QWidget*> actions, QWidget* progress) {
    auto* column = new QVBoxLayout;
    column->addStretch();
    for (QWidget* action : actions) {
        column->addWidget(action);
    }
    column->addStretch();
    auto* grid = new QGridLayout(this);
    grid->addWidget(PcBox(), 0, 0);
    grid->addLayout(column, 0, 1);
    grid->addWidget(SlotBox(), 0, 2);
    if (progress != nullptr) {
        grid->addWidget(progress, 1, 0, 1, 3);
    }
    grid->setColumnStretch(0, 1);
}

// The refusal text is taken by value because the coroutine outlives the caller's expression while
// it waits for control. On true the sheet is still busy and the progress still up, and the caller
// has to start a step whose completion ends both. On false both have been ended here.
QCoro::Task<bool> CConfigPage::BeginControlledTransfer(QString measuringRefusal,
                                                       CTransferProgress* progress) {
    // Marks the sheet busy before the first wait, so a second click during that wait is turned
    // away by the Busy() test in the page.
    BeginTransfer();
    // Taking control may wait for the transaction in flight too: the wait shows.
    if (progress != nullptr) {
        progress->Begin(instrument_, false);
    }
    // The event loop runs during this wait, so the connection may be lost and the sheet start
    // closing. That is why Closing() is tested again right after it.
    const bool controlled = co_await instrument_.EnsureControl();
    if (!controlled || Closing()) {
        if (progress != nullptr) {
            progress->End();
        }
        FailControl(controlled);
        co_return false;
    }
    // Tested after control is held, since a measurement may have started while this coroutine was
    // waiting.
    if (instrument_.TestRunning()) {
        if (progress != nullptr) {
            progress->End();
        }
        Fail(measuringRefusal);
        co_return false;
    }
    co_return true;
}

// The task's own result is not used to go on: success is read from the completion message in
// customEvent. The old outcome is cleared first so that a step can't report the failure of the one
// before it. Passing this as context drops the callback if the page is gone.
void CConfigPage::StartTransfer(QCoro::Task<bool> transfer) {
    stepFailure_.clear();
    stepCancelled_ = false;
    // Taken as the step ends, before its completion message is handled, so that no later
    // command of the instrument can change them.
    QCoro::connect(std::move(transfer), this, [this](bool /*completionPosted*/) {
        stepFailure_ = instrument_.LastFailure();
        stepCancelled_ = instrument_.TransferCancelled();
    });
}

// The type is tested before the cast, which is valid only for a numbered message. A nonzero first
// value means success; when false is returned, *success is left as it was.
bool CConfigPage::IsCompletion(QEvent* event, int message, bool* success) const {
    if (event->type() != platform::CNumberedMessage::Type()) {
        return false;
    }
    const auto* numbered = static_cast<const platform::CNumberedMessage*>(event);
    if (numbered->Message() != platform::kUserMessage + message) {
        return false;
    }
    *success = numbered->First() != 0;
    return true;
}

bool CConfigPage::Closing() const {
    return sheet_.Closing();
}

// --- CConfigDownloadPage ---

CConfigDownloadPage::CConfigDownloadPage(CConfigPropertySheet& sheet, CInstrument& instrument)
    : CConfigPage(sheet, instrument, QStringLiteral("downloadPage")) {
    recall_ = new QPushButton(QStringLiteral("Copy and &recall ->"), this);
    recall_->setObjectName(QStringLiteral("copyAndRecall"));
    overwrite_ = new QPushButton(QStringLiteral("Copy and &overwrite ->"), this);
    overwrite_->setObjectName(QStringLiteral("copyAndOverwrite"));
    progress_ = new CTransferProgress(this);

    ArrangePage({recall_, overwrite_}, progress_);

    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(recall_, &QPushButton::clicked, this, [this] { Start(false); });
    connect(overwrite_, &QPushButton::clicked, this, [this] { Start(true); });
    // Runs SlotChosen and with it UpdateControls, so it must come after both buttons exist.
    ChooseSlot(0);
    UpdateControls();
}

// At most one of the two buttons is enabled: slot 0 allows the recall, slots 1 to 4 the overwrite,
// and an empty PC list neither.
void CConfigDownloadPage::UpdateControls() {
    const bool ready = !Busy() && PcList()->count() > 0;
    recall_->setEnabled(ready && ChosenSlot() == 0);
    overwrite_->setEnabled(ready && ChosenSlot() != 0);
    EnableSlotButtons(true);
}

void CConfigDownloadPage::SlotChosen(int /*slot*/) {
    UpdateControls();
}

// Title and slot are read before the wait for control, so the transfer uses what was chosen at the
// click. intoSlot has to agree with the slot: Start(true) with slot 0 compares true with false and
// returns without touching the instrument.
QCoro::Task<> CConfigDownloadPage::Start(bool intoSlot) {
    const QString title = SelectedPcFile();
    const int slot = ChosenSlot();
    if (Busy() || title.isEmpty() || intoSlot != (slot != 0)) {
        co_return;
    }
    const bool begun = co_await BeginControlledTransfer(
        QStringLiteral("Unable to download configuration while instrument is measuring"),
        progress_);
    if (!begun) {
        co_return;
    }
    title_ = title;
    slot_ = slot;
    // The step is set before the command starts, because customEvent accepts a completion only for
    // the step it finds here.
    step_ = Step::Sending;
    StartTransfer(instrument_.DownloadSettings(title_, this));
}

// Leaves title_ and slot_ in place, since customEvent still needs them after this call. With the
// step back at None, a late completion no longer matches.
void CConfigDownloadPage::Finish() {
    step_ = Step::None;
    progress_->End();
}

// Drives the chain from Sending through Naming to Saving. For title "Hall" and slot 3 the commands
// are DownloadSettings("Hall"), SetSettingsLabel(3, "Hall") and SaveSettings("3"); for slot 0 the
// chain ends after the first. A failed step or a closing sheet ends it early, and the shown slot
// names then stay unchanged.
void CConfigDownloadPage::customEvent(QEvent* event) {
    bool success = false;
    if (step_ == Step::Sending &&
        IsCompletion(event, instrument_message::kSettingsSent, &success)) {
        if (!success) {
            Finish();
            FailStep(QStringLiteral("Failed to send settings to instrument"));
        } else if (slot_ == 0 || Closing()) {
            Finish();
            EndTransfer();
        } else {
            step_ = Step::Naming;
            StartTransfer(instrument_.SetSettingsLabel(slot_, title_, this));
        }
        return;
    }
    if (step_ == Step::Naming &&
        IsCompletion(event, instrument_message::kSettingsLabelSet, &success)) {
        if (!success) {
            Finish();
            FailStep(QStringLiteral("Failed to set settings name on instrument"));
        } else if (Closing()) {
            Finish();
            EndTransfer();
        } else {
            step_ = Step::Saving;
            StartTransfer(instrument_.SaveSettings(SlotText(slot_), this));
        }
        return;
    }
    if (step_ == Step::Saving &&
        IsCompletion(event, instrument_message::kSettingsSaved, &success)) {
        Finish();
        if (!success) {
            FailStep(QStringLiteral("Failed to save settings file on instrument"));
            return;
        }
        EndTransfer();
        // The slot is named before it is saved, so its name holds once both have succeeded.
        sheet_.SetSlotName(slot_, title_);
        return;
    }
    // Messages that do not fit the current step go to the base class and change nothing in the
    // chain.
    QWidget::customEvent(event);
}

// --- CConfigUploadPage ---

CConfigUploadPage::CConfigUploadPage(CConfigPropertySheet& sheet, CInstrument& instrument)
    : CConfigPage(sheet, instrument, QStringLiteral("uploadPage")) {
    save_ = new QPushButton(QStringLiteral("<- Copy and save on &PC as"), this);
    save_->setObjectName(QStringLiteral("copyAndSave"));
    name_ = new CFileNameEdit(this);
    name_->setObjectName(QStringLiteral("fileName"));
    progress_ = new CTransferProgress(this);

    ArrangePage({save_, name_}, progress_);

    connect(name_, &QLineEdit::textChanged, this, &CConfigUploadPage::UpdateControls);
    connect(save_, &QPushButton::clicked, this, [this] { Start(); });
    // Fills the name field with "Current Settings" through SlotChosen, so name_ and save_ must
    // exist by now.
    ChooseSlot(0);
    UpdateControls();
}

// Needs a usable file name but no entry in the PC list, because this page writes files and its
// list is there for reference.
void CConfigUploadPage::UpdateControls() {
    save_->setEnabled(!Busy() && !name_->Name().isEmpty());
    EnableSlotButtons(true);
}

// Replaces whatever the operator typed with the name of the newly chosen slot. SlotNameField has
// no entry for slot 0, which is why that slot gets a fixed text.
void CConfigUploadPage::SlotChosen(int slot) {
    name_->setText(slot == 0 ? QStringLiteral("Current Settings") : SlotNameField(slot)->text());
    UpdateControls();
}

void CConfigUploadPage::SetSlotName(int slot, const QString& name) {
    // The name field follows the chosen slot's name until the operator edits it.
    const bool follow = slot >= 1 && slot <= kSettingsSlotCount && ChosenSlot() == slot &&
                        name_->text() == platform::CleanFileName(SlotNameField(slot)->text());
    // The comparison above has to come first, because this call overwrites the old name it
    // compares with. With slot 2 chosen and "Settings2" in both fields, the new name goes into
    // both; had the operator typed "mine", only the slot's field would change.
    CConfigPage::SetSlotName(slot, name);
    if (follow) {
        name_->setText(name);
    }
}

// Copying the current settings skips the control step; a user slot needs it because the slot is
// recalled first, which changes the instrument's settings. The overwrite question comes before any
// recall, so declining it leaves those settings as they were.
QCoro::Task<> CConfigUploadPage::Start() {
    const QString name = name_->Name();
    const int slot = ChosenSlot();
    if (Busy() || name.isEmpty()) {
        co_return;
    }
    // Set before the waits below, so the controls also stay disabled while the overwrite question
    // is open.
    BeginTransfer();
    if (slot != 0) {
        if (instrument_.TestRunning()) {
            Fail(QStringLiteral("Unable to upload configuration while instrument is measuring"));
            co_return;
        }
        // Taking control may wait for the transaction in flight: the wait shows.
        progress_->Begin(instrument_, false);
        const bool controlled = co_await instrument_.EnsureControl();
        // The progress is taken down for the question and started again with the recall or the
        // upload.
        progress_->End();
        if (!controlled || Closing()) {
            FailControl(controlled);
            co_return;
        }
    }
    if (QFileInfo::exists(instrument_.SettingsFilePath(name))) {
        const platform::MessageAnswer answer = co_await platform::Ui().Ask(
            name + QStringLiteral(" already exists. Overwrite?"),
            QStringLiteral("Configuration File Exists"), platform::MessageIcon::Question,
            platform::MessageButtons::OkCancel);
        // Any answer other than Ok counts as a no, and nothing has been recalled or written by
        // then.
        if (answer != platform::MessageAnswer::Ok) {
            EndTransfer();
            co_return;
        }
    }
    fileName_ = name;
    if (slot == 0) {
        Receive();
        co_return;
    }
    // The slot becomes the current settings first; those are what the instrument sends.
    step_ = Step::Recalling;
    progress_->Begin(instrument_, false);
    StartTransfer(instrument_.RecallSettings(SlotText(slot), this));
}

// Reached straight from Start for slot 0 and from customEvent after a recall for the other slots.
// The test at the top therefore also catches a connection that went away during the recall; Fail
// stays silent if the sheet is closing.
void CConfigUploadPage::Receive() {
    // Without a connection the upload reports nothing; fail here instead of waiting for it.
    if (!instrument_.Connected() || Closing()) {
        step_ = Step::None;
        progress_->End();
        Fail(QStringLiteral("Failed to transfer file from instrument"));
        return;
    }
    step_ = Step::Receiving;
    progress_->Begin(instrument_, true);
    StartTransfer(instrument_.UploadSettings(fileName_, this));
}

// A successful recall leaves the progress up and hands over to Receive, which sets the next step
// itself. The page stays busy across both steps.
void CConfigUploadPage::customEvent(QEvent* event) {
    bool success = false;
    if (step_ == Step::Recalling &&
        IsCompletion(event, instrument_message::kSettingsLabelsOrRecall, &success)) {
        if (!success) {
            step_ = Step::None;
            progress_->End();
            FailStep(QStringLiteral("Failed to recall settings on instrument"));
            return;
        }
        Receive();
        return;
    }
    if (step_ == Step::Receiving &&
        IsCompletion(event, instrument_message::kSettingsReceived, &success)) {
        step_ = Step::None;
        progress_->End();
        if (!success) {
            FailStep(QStringLiteral("Failed to transfer file from instrument"));
            return;
        }
        EndTransfer();
        // An overwritten file is already listed, and AddPcFile skips a title it finds, so it does
        // not appear twice.
        sheet_.AddPcFile(fileName_);
        return;
    }
    QWidget::customEvent(event);
}

// --- CConfigManagePage ---

CConfigManagePage::CConfigManagePage(CConfigPropertySheet& sheet, CInstrument& instrument)
    : CConfigPage(sheet, instrument, QStringLiteral("managePage")) {
    manage_ = new QPushButton(QStringLiteral("&Manage files"), this);
    manage_->setObjectName(QStringLiteral("manageFiles"));
    recall_ = new QPushButton(QStringLiteral("&Recall"), this);
    recall_->setObjectName(QStringLiteral("recall"));

    progress_ = new CTransferProgress(this);

    ArrangePage({manage_, recall_}, progress_);

    connect(recall_, &QPushButton::clicked, this, [this] { Recall(); });
    connect(manage_, &QPushButton::clicked, this, &CConfigManagePage::ManageFiles);
    // Starts on slot 1 because this page keeps the button of slot 0 disabled: the current settings
    // can't be recalled into themselves.
    ChooseSlot(1);
    UpdateControls();
}

void CConfigManagePage::UpdateControls() {
    recall_->setEnabled(!Busy() && ChosenSlot() != 0);
    manage_->setEnabled(!Busy());
    EnableSlotButtons(false);
}

void CConfigManagePage::SlotChosen(int /*slot*/) {
    UpdateControls();
}

// A single step, so the flag recalling_ takes the place of the step values used by the other
// pages. It is set after control is held and cleared when the completion arrives.
QCoro::Task<> CConfigManagePage::Recall() {
    const int slot = ChosenSlot();
    if (Busy() || slot == 0) {
        co_return;
    }
    const bool begun = co_await BeginControlledTransfer(
        QStringLiteral("Unable to recall configuration while instrument is measuring"), progress_);
    if (!begun) {
        co_return;
    }
    recalling_ = true;
    StartTransfer(instrument_.RecallSettings(SlotText(slot), this));
}

// The folder is created if needed before it is opened. On success the sheet closes, which done()
// allows because the page is not busy here; on failure the sheet stays open with a message.
void CConfigManagePage::ManageFiles() {
    if (Busy()) {
        return;
    }
    const QString folder = sheet_.ConfigurationFolder();
    platform::EnsureFolder(folder);
    CVellApp* app = CVellApp::Instance();
    if (app == nullptr || !app->OpenLocation(QUrl::fromLocalFile(folder))) {
        Warn(QStringLiteral("Failed to open ") + QDir::toNativeSeparators(folder));
        return;
    }
    sheet_.accept();
}

void CConfigManagePage::customEvent(QEvent* event) {
    bool success = false;
    // The same message number reports both a label reading and a recall, so it is accepted here
    // only while this page's own recall is running.
    if (recalling_ && IsCompletion(event, instrument_message::kSettingsLabelsOrRecall, &success)) {
        recalling_ = false;
        progress_->End();
        if (!success) {
            FailStep(QStringLiteral("Failed to recall settings on instrument"));
            return;
        }
        EndTransfer();
        return;
    }
    QWidget::customEvent(event);
}

// --- CConfigPropertySheet ---

CConfigPropertySheet::CConfigPropertySheet(CInstrument& instrument, QWidget* parent)
    : QDialog(parent), instrument_(instrument) {
    setObjectName(QStringLiteral("ConfigPropertySheet"));
    setWindowTitle(QStringLiteral("Configuration Manager"));
    // Placeholder names, "Settings1" to "Settings4", which stay on show for slots whose names
    // can't be read.
    for (int slot = 1; slot <= kSettingsSlotCount; ++slot) {
        slotNames_.at(slot - 1) = QStringLiteral("Settings%1").arg(slot);
    }

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("pages"));
    // The pages call back into the sheet from their constructors to ask whether it is busy. That
    // works because busy_ has its initial value before this body runs.
    download_ = new CConfigDownloadPage(*this, instrument);
    upload_ = new CConfigUploadPage(*this, instrument);
    manage_ = new CConfigManagePage(*this, instrument);
    tabs_->addTab(download_, QStringLiteral("Copy to Instrument"));
    tabs_->addTab(upload_, QStringLiteral("Copy From Instrument"));
    tabs_->addTab(manage_, QStringLiteral("Stored Settings"));

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Close, this);
    close_ = buttons_->button(QDialogButtonBox::Close);
    close_->setText(QStringLiteral("&Close"));
    close_->setObjectName(QStringLiteral("closeButton"));
    connect(buttons_, &QDialogButtonBox::rejected, this, &CConfigPropertySheet::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addWidget(buttons_);

    // Registers the sheet with the instrument; Forget undoes this on closing and in the
    // destructor.
    instrument_.SetTransferDialog(this);
    const QStringList files = SettingsFileTitles(ConfigurationFolder(), instrument_.Version());
    for (CConfigPage* page :
         {static_cast<CConfigPage*>(download_), static_cast<CConfigPage*>(upload_),
          static_cast<CConfigPage*>(manage_)}) {
        for (int slot = 1; slot <= kSettingsSlotCount; ++slot) {
            page->SetSlotName(slot, slotNames_.at(slot - 1));
        }
        page->SetPcFiles(files);
    }
    // The names are read once the sheet is up, with its controls held until they arrive.
    BeginTransfer();
    // A zero timer fires once the event loop runs, so the reading starts after this constructor
    // has returned. The sheet is already busy, so it can't be closed normally until the names have
    // arrived or failed.
    QTimer::singleShot(0, this, &CConfigPropertySheet::ReadSlotNames);
}

CConfigPropertySheet::~CConfigPropertySheet() {
    Forget();
}

QString CConfigPropertySheet::ConfigurationFolder() const {
    return instrument_.Context().Path(QStringLiteral("\\Configuration"));
}

// Goes through the pages' virtual SetSlotName, so the upload page can also update its file name.
// Numbers outside 1 to 4 are ignored.
void CConfigPropertySheet::SetSlotName(int slot, const QString& name) {
    if (slot < 1 || slot > kSettingsSlotCount) {
        return;
    }
    slotNames_.at(slot - 1) = name;
    download_->SetSlotName(slot, name);
    upload_->SetSlotName(slot, name);
    manage_->SetSlotName(slot, name);
}

void CConfigPropertySheet::AddPcFile(const QString& title) {
    download_->AddPcFile(title);
    upload_->AddPcFile(title);
    manage_->AddPcFile(title);
}

// A flag and not a counter: one EndTransfer releases the sheet however often this was called, so a
// chain calls it after its last step.
void CConfigPropertySheet::BeginTransfer() {
    busy_ = true;
    setCursor(Qt::WaitCursor);
    UpdatePages();
}

void CConfigPropertySheet::EndTransfer() {
    busy_ = false;
    unsetCursor();
    UpdatePages();
}

// The close button follows the same flag that done() tests, so the operator sees when closing
// would be refused.
void CConfigPropertySheet::UpdatePages() {
    // Another page's transfer would meet a busy connection: the pages wait together.
    tabs_->tabBar()->setEnabled(!busy_);
    close_->setEnabled(!busy_);
    download_->UpdateControls();
    upload_->UpdateControls();
    manage_->UpdateControls();
}

// Starts from the names now shown, so a slot that yields nothing keeps its old one. The results
// wait in readNames_ until customEvent puts them on the pages.
void CConfigPropertySheet::ReadSlotNames() {
    readNames_ = slotNames_;
    readingNames_ = true;
    namesFailure_.clear();
    namesCancelled_ = false;
    // The sheet opens on its first page, whose progress shows a wait for the instrument.
    download_->Progress()->Begin(instrument_, false);
    // The names arrive before the completion message, which is posted.
    QCoro::connect(instrument_.GetSettingsLabels(this), this,
                   [this](const session::SettingsLabels& labels) {
                       for (int slot = 0; slot < kSettingsSlotCount; ++slot) {
                           // An empty label counts as a real name only if the whole reading
                           // succeeded. If it failed after "A" and "B", slots 1 and 2 take those
                           // and slots 3 and 4 keep "Settings3" and "Settings4". Index 0 here is
                           // slot 1.
                           if (labels.ok || !labels.label[slot].isEmpty()) {
                               readNames_.at(slot) = labels.label[slot];
                           }
                       }
                       namesFailure_ = instrument_.LastFailure();
                       namesCancelled_ = instrument_.TransferCancelled();
                   });
}

// Accept, reject and the Escape key all end here in Qt, so this one test covers them.
void CConfigPropertySheet::done(int result) {
    if (busy_ && !closing_) {
        return;
    }
    Forget();
    QDialog::done(result);
}

// Clears the registration only if it is still this sheet's, so another dialog registered since is
// left alone. Calling it twice, from done() and then the destructor, does no harm.
void CConfigPropertySheet::Forget() {
    if (instrument_.TransferDialog() == this) {
        instrument_.SetTransferDialog(nullptr);
    }
}

void CConfigPropertySheet::customEvent(QEvent* event) {
    if (event->type() != platform::CNumberedMessage::Type()) {
        QDialog::customEvent(event);
        return;
    }
    const auto* message = static_cast<const platform::CNumberedMessage*>(event);
    const int number = message->Message() - platform::kUserMessage;
    if (number == instrument_message::kConnectionLost) {
        // Must be set before done(), which would otherwise refuse to close a busy sheet. It also
        // keeps the pages from starting further steps or showing failures.
        closing_ = true;
        raise();
        activateWindow();
        done(QDialog::Rejected);
        return;
    }
    if (number == instrument_message::kSettingsLabelsOrRecall && readingNames_) {
        // Cleared first, so a second message with this number is not taken for another set of
        // names.
        readingNames_ = false;
        download_->Progress()->End();
        EndTransfer();
        // Names read before a failure are good; the others keep what they showed.
        for (int slot = 1; slot <= kSettingsSlotCount; ++slot) {
            SetSlotName(slot, readNames_.at(slot - 1));
        }
        // The names are shown even after a failure; the warning comes last and is left out if the
        // operator stopped the reading or the sheet is closing.
        if (message->First() == 0 && !closing_ && !namesCancelled_) {
            Warn(FailureText(QStringLiteral("Failed to get setting names from instrument"),
                             namesFailure_));
        }
    }
}

// Blocks in a modal event loop until done() lets the sheet close. The sheet lives on the stack, so
// its destructor runs on return.
void RunConfigurationManager(CApplicationCore& /*core*/, CInstrument& instrument, QWidget* parent) {
    CConfigPropertySheet sheet(instrument, parent);
    sheet.exec();
}

}  // namespace shell
