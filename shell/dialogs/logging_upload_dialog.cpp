/*
 * Shows the logging files of a PC folder beside those on an instrument, and copies or deletes the
 * instrument's files. Opening, copying and removing share one path: SetBusy(true), then an
 * instrument operation or, without a connection, a posted failure message. customEvent routes the
 * completion message to CatalogueRead, FileCopied or FileRemoved, which release the controls
 * unless another catalogue read follows. busy_ thus admits one operation at a time and holds the
 * dialog open, while closed_ stops late work. The handlers take just success or failure from the
 * message; the failure text and the cancel flag come from NoteOutcome.
 */
#include "shell/dialogs/logging_upload_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <initializer_list>

#include "app/application_core.h"
#include "platform/clock.h"
#include "platform/posted_message.h"
#include "platform/safe_file.h"
#include "platform/ui_services.h"
#include "session/instrument.h"
#include "session/logging_catalogue.h"
#include "shell/dialogs/open_logging_file_dialog.h"
#include "shell/dialogs/transfer_progress.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/frames/main_frame.h"
#include "shell/vell_app.h"
#include "shell/widgets/digits_edit.h"

using app::CApplicationCore;

namespace instrument_message = session::instrument_message;

namespace shell {

namespace {

const QString kTransferCaption = QStringLiteral("Logging Transfer");

void Warn(const QString& text, const QString& caption) {
    platform::Ui().MessageBox(text, caption, platform::MessageIcon::Warning,
                              platform::MessageButtons::Ok);
}

}  // namespace

// Keeps the catalogue's order: an entry with three fields gives its first field, one with two
// fields is skipped.
QStringList InstrumentLoggingFileNames(const QStringList& entries) {
    QStringList names;
    for (const QString& entry : entries) {
        const QStringList fields = session::logging_catalogue::Fields(entry);
        if (fields.size() > 2) {
            names.append(fields.first());
        }
    }
    return names;
}

CLoggingUploadDialog::CLoggingUploadDialog(session::CInstrument& instrument,
                                           const QString& loggingFolder, const QString& hostName,
                                           QWidget* parent)
    : QDialog(parent), instrument_(instrument), loggingFolder_(loggingFolder), hostName_(hostName) {
    // The constructor builds the controls and reads nothing; folder and instrument are read when
    // the dialog is first shown. The instrument is held by reference and must outlive the dialog,
    // whose destructor still calls it.
    setObjectName(QStringLiteral("LoggingUploadDialog"));
    setWindowTitle(QStringLiteral("Upload Logging File"));

    pcList_ = new QListWidget(this);
    pcList_->setObjectName(QStringLiteral("pcFiles"));
    // Nothing can be selected on the PC side, as no command here acts on a single PC file.
    pcList_->setSelectionMode(QAbstractItemView::NoSelection);
    auto* pcLabel = new QLabel(QStringLiteral("Logging files on &PC"), this);
    pcLabel->setBuddy(pcList_);
    instrumentList_ = new QListWidget(this);
    instrumentList_->setObjectName(QStringLiteral("instrumentFiles"));
    instrumentList_->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* instrumentLabel = new QLabel(QStringLiteral("Logging files on &instrument"), this);
    instrumentLabel->setBuddy(instrumentList_);

    const auto button = [this](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // QDialog makes push buttons auto-default, so without this Enter in the name field could
        // click one of them.
        b->setAutoDefault(false);
        return b;
    };
    manage_ = button(QStringLiteral("&Manage files"), QStringLiteral("manageFiles"));
    remove_ = button(QStringLiteral("&Remove"), QStringLiteral("remove"));
    copy_ = button(QStringLiteral("<- Copy and &save on PC as"), QStringLiteral("copy"));
    close_ = button(QStringLiteral("&Close"), QStringLiteral("close"));
    nameEdit_ = new CFileNameEdit(this);
    nameEdit_->setObjectName(QStringLiteral("saveName"));
    nameEdit_->setMaxLength(kMaxName);
    nameEdit_->setMinimumWidth(nameEdit_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 28);
    progress_ = new CTransferProgress(this);

    auto* pcColumn = new QVBoxLayout;
    pcColumn->addWidget(pcLabel);
    pcColumn->addWidget(pcList_, 1);
    pcColumn->addWidget(manage_, 0, Qt::AlignLeft);
    auto* copyColumn = new QVBoxLayout;
    copyColumn->addStretch();
    copyColumn->addWidget(copy_);
    copyColumn->addWidget(nameEdit_);
    copyColumn->addStretch();
    auto* instrumentColumn = new QVBoxLayout;
    instrumentColumn->addWidget(instrumentLabel);
    instrumentColumn->addWidget(instrumentList_, 1);
    instrumentColumn->addWidget(remove_, 0, Qt::AlignLeft);
    auto* columns = new QHBoxLayout;
    columns->addLayout(pcColumn, 1);
    columns->addLayout(copyColumn);
    columns->addLayout(instrumentColumn, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progress_, 1);
    bottom->addStretch();
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(bottom);
    resize(640, 320);

    connect(instrumentList_, &QListWidget::currentRowChanged, this,
            &CLoggingUploadDialog::InstrumentFileSelected);
    connect(nameEdit_, &QLineEdit::textChanged, this, &CLoggingUploadDialog::UpdateCopyButton);
    // The lambdas start the coroutines and drop the returned task; a QCoro task starts at once and
    // runs on without an owner.
    connect(copy_, &QPushButton::clicked, this, [this] { Copy(); });
    connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
    connect(manage_, &QPushButton::clicked, this, &CLoggingUploadDialog::ManageFiles);
    connect(close_, &QPushButton::clicked, this, &CLoggingUploadDialog::reject);
    UpdateCopyButton();
}

// Covers a dialog destroyed without done(). After done() this second Forget finds no wait cursor
// and no registration left to undo. The child widgets still exist here, so progress_ can be used.
CLoggingUploadDialog::~CLoggingUploadDialog() {
    Forget();
}

void CLoggingUploadDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; opened_ keeps the catalogue from being read again.
    if (!opened_) {
        opened_ = true;
        Open();
    }
}

void CLoggingUploadDialog::Open() {
    FillPcList();
    // Registers the dialog with the instrument; Forget takes this back, but not if another dialog
    // has registered since.
    instrument_.SetTransferDialog(this);
    // Busy from here until CatalogueRead, so neither Close nor a command gets in between the timer
    // and the read.
    SetBusy(true);
    // Once the dialog is up, so the operator sees it wait for the instrument.
    QTimer::singleShot(0, this, &CLoggingUploadDialog::ReadCatalogue);
}

void CLoggingUploadDialog::FillPcList() {
    pcList_->clear();
    pcList_->addItems(COpenLoggingFileDialog::LoggingFiles(loggingFolder_));
}

void CLoggingUploadDialog::AddPcFile(const QString& name) {
    // Overwriting a file copies to a name that is already listed, so just a new name adds a row.
    if (pcList_->findItems(name, Qt::MatchExactly).isEmpty()) {
        pcList_->addItem(name);
    }
}

// Expects the busy state to be set already, by Open or by the removal that succeeded before;
// CatalogueRead ends it. The dialog may have been closed by a lost connection before the timer
// fires, which closed_ catches.
void CLoggingUploadDialog::ReadCatalogue() {
    if (closed_) {
        return;
    }
    // Without a connection the operation posts nothing: it has failed at once.
    if (!instrument_.Connected()) {
        NoteOutcome(QStringLiteral("not connected"), false);
        // Posting instead of calling CatalogueRead directly keeps one way of completion, through
        // customEvent, whether or not there was a connection.
        platform::PostNumberedMessage(
            this, platform::kUserMessage + instrument_message::kLoggingCatalogueRead, 0);
        return;
    }
    progress_->Begin(instrument_, false);
    StartOperation(instrument_.RefreshLoggingCatalogue(this));
}

void CLoggingUploadDialog::StartOperation(QCoro::Task<bool> operation) {
    // Clears the previous outcome, so an old failure text or cancel flag is not taken for this
    // operation's.
    NoteOutcome(QString(), false);
    // Taken as the operation ends, before its completion message is handled, so no later
    // command of the instrument can change them.
    QCoro::connect(std::move(operation), this, [this](bool /*posted*/) {
        NoteOutcome(instrument_.LastFailure(), instrument_.TransferCancelled());
    });
}

void CLoggingUploadDialog::NoteOutcome(const QString& failure, bool cancelled) {
    failure_ = failure;
    cancelled_ = cancelled;
}

// The list is emptied before the result is looked at, so after a failed read there is no file to
// copy or remove. A cancelled read ends without a warning.
void CLoggingUploadDialog::CatalogueRead(bool succeeded) {
    progress_->End();
    SetBusy(false);
    instrumentList_->clear();
    if (!succeeded) {
        if (!cancelled_) {
            Warn(FailureText(QStringLiteral("Failed to get list of logging files from instrument"),
                             failure_),
                 kTransferCaption);
        }
        UpdateCopyButton();
        return;
    }
    instrumentList_->addItems(InstrumentLoggingFileNames(instrument_.LoggingFiles()));
    if (instrumentList_->count() > 0) {
        // Selecting the first row runs InstrumentFileSelected, which proposes the name to save
        // under.
        instrumentList_->setCurrentRow(0);
    }
    UpdateCopyButton();
}

// Empty when no row is current; the callers take that as no file.
QString CLoggingUploadDialog::SelectedInstrumentFile() const {
    const QListWidgetItem* item = instrumentList_->currentItem();
    return item != nullptr ? item->text() : QString();
}

void CLoggingUploadDialog::InstrumentFileSelected() {
    const QString file = SelectedInstrumentFile();
    // Clearing the list also changes the current row; with no file selected the name field keeps
    // its text.
    if (!file.isEmpty()) {
        // Instrument "A" and file "B.log" propose "A_B.log", which replaces what was typed for
        // another file.
        nameEdit_->setText(instrument_.Name() + QLatin1Char('_') + file);
    }
    UpdateCopyButton();
}

void CLoggingUploadDialog::UpdateCopyButton() {
    // Copy needs three things at once: no running operation, a name to save under and a current
    // instrument file. Code that changes one of them has to call this again.
    copy_->setEnabled(!busy_ && !nameEdit_->Name().isEmpty() &&
                      instrumentList_->currentItem() != nullptr);
}

QCoro::Task<> CLoggingUploadDialog::Copy() {
    // File and name are read before the question, so what the operator confirmed is what gets
    // copied.
    const QString file = SelectedInstrumentFile();
    const QString name = nameEdit_->Name();
    if (busy_ || closed_ || file.isEmpty() || name.isEmpty()) {
        co_return;
    }
    const QString path = loggingFolder_ + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) {
        const platform::MessageAnswer answer = co_await platform::Ui().Ask(
            name + QStringLiteral(" already exists. Overwrite?"),
            QStringLiteral("Logging File Exists"), platform::MessageIcon::Question,
            platform::MessageButtons::OkCancel);
        if (answer != platform::MessageAnswer::Ok) {
            co_return;
        }
    }
    // The question let the event loop run: the connection may have gone meanwhile.
    if (closed_ || busy_) {
        co_return;
    }
    // FileCopied runs later from a message that does not bring the name back, so it reads these
    // members. They are set after the checks have passed; a refused copy does not touch them.
    copyName_ = name;
    copyPath_ = path;
    SetBusy(true);
    if (!instrument_.Connected()) {
        NoteOutcome(QStringLiteral("not connected"), false);
        platform::PostNumberedMessage(
            this, platform::kUserMessage + instrument_message::kLoggingFileCopied, 0);
        co_return;
    }
    progress_->Begin(instrument_, true);
    StartOperation(instrument_.UploadLoggingFile(file, name, this));
}

void CLoggingUploadDialog::FileCopied(bool succeeded) {
    progress_->End();
    SetBusy(false);
    if (!succeeded) {
        // A copy the operator stopped is no failure to report.
        if (!cancelled_) {
            Warn(FailureText(QStringLiteral("Failed to transfer logging file from instrument"),
                             failure_),
                 kTransferCaption);
        }
        return;
    }
    AddPcFile(copyName_);
    CVellApp* app = CVellApp::Instance();
    // Without an application object or a main frame there is no open document to refresh.
    CMainFrame* frame = app != nullptr ? app->MainFrame() : nullptr;
    // A document already open on this path would still show the overwritten contents, so it is
    // reloaded. A file that is not open stays closed.
    if (frame != nullptr && frame->FindDocument(copyPath_) != nullptr) {
        frame->OpenOrReloadDocument(copyPath_);
    }
}

QCoro::Task<> CLoggingUploadDialog::Remove() {
    const QString file = SelectedInstrumentFile();
    if (busy_ || closed_ || file.isEmpty()) {
        co_return;
    }
    // The file goes for good: nothing happens without the operator's yes, and Enter says no.
    const QPointer<CLoggingUploadDialog> self(this);
    // After the wait self is tested first, because closed_ and busy_ belong to the dialog and
    // cannot be read once it is gone.
    const platform::MessageAnswer answer = co_await platform::Ui().AskWithDefault(
        QStringLiteral("Remove ") + file + QStringLiteral(" from ") + instrument_.Name() +
            QStringLiteral("?\nThe file is deleted on the instrument."),
        QStringLiteral("Logging File"), platform::MessageIcon::Question,
        platform::MessageButtons::OkCancel, platform::MessageAnswer::Cancel);
    // The question let the event loop run: the dialog may have closed or started another
    // operation meanwhile.
    if (self.isNull() || closed_ || busy_ || answer != platform::MessageAnswer::Ok) {
        co_return;
    }
    SetBusy(true);
    if (!instrument_.Connected()) {
        NoteOutcome(QStringLiteral("not connected"), false);
        platform::PostNumberedMessage(
            this, platform::kUserMessage + instrument_message::kLoggingFileRemoved, 0);
        co_return;
    }
    progress_->Begin(instrument_, false);
    StartOperation(instrument_.DeleteLoggingFile(file, this));
}

// On success the dialog stays busy and reads the catalogue again, so the list comes from the
// instrument and not from a guess. On failure the controls are released here, as no further
// message will come.
void CLoggingUploadDialog::FileRemoved(bool succeeded) {
    progress_->End();
    if (!succeeded) {
        SetBusy(false);
        if (!cancelled_) {
            Warn(FailureText(QStringLiteral("Failed to remove logging file from instrument"),
                             failure_),
                 QStringLiteral("Logging File"));
        }
        return;
    }
    ReadCatalogue();
}

void CLoggingUploadDialog::ManageFiles() {
    if (busy_) {
        return;
    }
    // The folder is made first, since there may be no logging file on this PC yet and so nothing
    // to open.
    platform::EnsureFolder(loggingFolder_);
    if (CVellApp* app = CVellApp::Instance()) {
        app->OpenLocation(QUrl::fromLocalFile(loggingFolder_));
    }
    // The PC list is filled when the dialog opens and would not follow changes made in the folder
    // window, so the dialog ends here.
    accept();
}

void CLoggingUploadDialog::ConnectionLost() {
    // Must be set before done(), which otherwise refuses to close while an operation runs.
    connectionLost_ = true;
    done(QDialog::Rejected);
}

void CLoggingUploadDialog::customEvent(QEvent* event) {
    if (event->type() != platform::CNumberedMessage::Type()) {
        QDialog::customEvent(event);
        return;
    }
    // A completion that arrives after the dialog closed has nobody left to tell.
    if (closed_) {
        return;
    }
    const auto* message = static_cast<platform::CNumberedMessage*>(event);
    const bool succeeded = message->First() != 0;
    // Messages are posted as kUserMessage plus an instrument_message number; subtracting the base
    // gives the case labels back. Other numbers are ignored.
    switch (message->Message() - platform::kUserMessage) {
        case instrument_message::kLoggingCatalogueRead:
            CatalogueRead(succeeded);
            break;
        case instrument_message::kLoggingFileRemoved:
            FileRemoved(succeeded);
            break;
        case instrument_message::kLoggingFileCopied:
            FileCopied(succeeded);
            break;
        case instrument_message::kConnectionLost:
            ConnectionLost();
            break;
        default:
            break;
    }
}

// copy_ is not in the list because UpdateCopyButton works out its state from busy_, which must
// therefore be set first. progress_ is left out as well, so its own controls stay usable.
// waitCursor_ pairs each BeginWaitCursor with one EndWaitCursor, even if this is called twice with
// the same value.
void CLoggingUploadDialog::SetBusy(bool busy) {
    busy_ = busy;
    for (QWidget* control : std::initializer_list<QWidget*>{pcList_, instrumentList_, nameEdit_,
                                                            manage_, remove_, close_}) {
        control->setEnabled(!busy);
    }
    UpdateCopyButton();
    if (busy && !waitCursor_) {
        waitCursor_ = true;
        platform::Ui().BeginWaitCursor();
    } else if (!busy && waitCursor_) {
        waitCursor_ = false;
        platform::Ui().EndWaitCursor();
    }
}

void CLoggingUploadDialog::Forget() {
    progress_->End();
    if (waitCursor_) {
        waitCursor_ = false;
        platform::Ui().EndWaitCursor();
    }
    if (instrument_.TransferDialog() == this) {
        instrument_.SetTransferDialog(nullptr);
    }
}

// QDialog's accept and reject both end in done(), so Close, Escape and the window's close button
// are all held back here while an operation runs.
void CLoggingUploadDialog::done(int result) {
    if (busy_ && !connectionLost_) {
        return;
    }
    // Set before the clean-up, so completion messages still in the queue are dropped by
    // customEvent.
    closed_ = true;
    Forget();
    QDialog::done(result);
}

void RunUploadLoggingFile(CApplicationCore& core, session::CInstrument& instrument,
                          QWidget* parent) {
    CLoggingUploadDialog dialog(instrument, core.Context().Path(QStringLiteral("\\Logging")),
                                QSysInfo::machineHostName(), parent);
    // The dialog lives on this stack frame; exec() returns after done() has let it close.
    dialog.exec();
}

}  // namespace shell
