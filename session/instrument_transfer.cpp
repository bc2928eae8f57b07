// Settings and logging files between the instrument and the PC, and the fatal error log.

#include <QFile>
#include <utility>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/safe_file.h"
#include "platform/ui_services.h"
#include "session/instrument.h"
#include "session/logging_catalogue.h"
#include "session/scpi_argument.h"
#include "session/settings_file.h"

namespace command_id = scpi::command_id;
using ErrorCheck = scpi::CInstrumentLink::ErrorCheck;

namespace session {

namespace {

const QString kConfigurationFolder = QStringLiteral("\\Configuration");
const QString kLoggingFolder = QStringLiteral("\\Logging");
const QString kErrorFolder = QStringLiteral("\\Errors");

// Takes its texts by value because some callers do not await it: the coroutine then outlives the
// call and needs its own copies.
QCoro::Task<> Warn(QString text, QString caption) {
    co_await platform::Ui().Ask(text, caption, platform::MessageIcon::Warning,
                                platform::MessageButtons::Ok);
}

}  // namespace

// Upload and download both build the path here, so the same name leads both to the same file.
QString CInstrument::SettingsFilePath(const QString& name) const {
    return context_.Path(kConfigurationFolder) + QLatin1Char('/') + platform::CleanFileName(name) +
           QStringLiteral(".per");
}

void CInstrument::SetTransferProgress(std::function<void(qint64, qint64)> progress) {
    transferProgress_ = std::move(progress);
}

// Must run before any step that may set lastFailure_, since it clears it. The copy of
// transferCancels_ lets EndTransferCommand tell a cancel made during this command from an earlier
// one.
void CInstrument::BeginTransferCommand() {
    lastFailure_.clear();
    transferCancelled_ = false;
    commandCancels_ = transferCancels_;
}

// Settles the reason the operator can be given. A lost connection replaces whatever a step wrote,
// otherwise the step's own text stays, and the general text is used only when there is none. The
// result is handed back unchanged so that callers can return it directly.
bool CInstrument::EndTransferCommand(bool result) {
    if (result) {
        lastFailure_.clear();
        return true;
    }
    transferCancelled_ = transferCancels_ != commandCancels_;
    if (!connected_) {
        lastFailure_ = QStringLiteral("connection lost");
    } else if (lastFailure_.isEmpty()) {
        lastFailure_ = QStringLiteral("no valid reply");
    }
    return false;
}

// Runs a command whose reply is a whole file. The content does not come back through the result:
// it is left in stagedFile_ by WriteSettingsFile or WriteLoggingFile, and the caller then has
// WriteStagedFile put it on disk. Clearing the stage first keeps a leftover from an earlier copy
// from being saved as this one.
QCoro::Task<bool> CInstrument::ExecCopy(int id, QString argument) {
    stagedFile_.clear();
    fileStaged_ = false;
    cancelRequested_ = false;
    if (!link_) {
        co_return false;
    }
    BusyScope busy(*this);
    // The header mode and the progress set below are the copy's alone only once no other
    // transaction is on the wire.
    if (link_->IsBusy()) {
        // An empty text means the link came free; anything else is the reason the wait ended and
        // becomes the failure text.
        const QString waitEnded = co_await AwaitLink();
        if (!waitEnded.isEmpty()) {
            lastFailure_ = waitEnded;
            co_return false;
        }
    }
    copyRunning_ = true;
    // Read as a definite-length block, the copy can report its progress and stop on request;
    // no other transaction runs on the link meanwhile, so the mode is the copy's alone.
    link_->SetHeaderMode(1);
    // The return value tells the transport whether to go on reading, so setting cancelRequested_
    // takes effect at the next progress report.
    link_->Transport().SetBlockProgress([this](qint64 received, qint64 expected) {
        if (transferProgress_) {
            transferProgress_(received, expected);
        }
        return !cancelRequested_;
    });
    scpi::CInstrumentLink* const link = link_.get();
    const bool result = co_await Exec(id, argument);
    // The link may have been replaced while the copy waited; only the one it ran on is reset.
    bool cancelled = false;
    if (link_.get() == link) {
        cancelled = link->Transport().LastReadCancelled();
        link->Transport().SetBlockProgress({});
        link->SetHeaderMode(0);
    }
    copyRunning_ = false;
    cancelRequested_ = false;
    // Set after Exec so that the operator's stop replaces any reason the interrupted read left
    // behind.
    if (cancelled) {
        lastFailure_ = QStringLiteral("stopped by the operator");
    }
    co_return result && !cancelled;
}

// Upload here means from the instrument to the PC. Without a connection it returns before anything
// is posted, so the caller learns of that failure from the result alone.
QCoro::Task<bool> CInstrument::UploadSettings(QString name, QObject* window) {
    BeginTransferCommand();
    if (!connected_) {
        co_return EndTransferCommand(false);
    }
    // The window may be destroyed while the transfer is suspended; the QPointer then turns null
    // instead of dangling.
    QPointer<QObject> target(window);
    transferDone_ = false;
    platform::EnsureFolder(context_.Path(kConfigurationFolder));
    // Set before the copy starts because WriteSettingsFile uses the name while the reply is being
    // handled.
    settingsName_ = name;
    settingsPath_ = SettingsFilePath(name);
    bool result = co_await ExecCopy(command_id::kConfigData);
    if (result) {
        result =
            co_await WriteStagedFile(settingsPath_, QStringLiteral("Failed to create file on PC"),
                                     QStringLiteral("Configuration Transfer"));
    }
    result = EndTransferCommand(result);
    Post(target, instrument_message::kSettingsReceived, result);
    co_return result;
}

void CInstrument::WriteSettingsFile(const QByteArray& reply) {
    // A reply of two bytes or fewer counts as no file. Nothing is staged then, so WriteStagedFile
    // fails later even if the command itself succeeded.
    if (reply.size() <= 2) {
        // Told while the transfer goes on: the reader that calls this does not wait.
        Warn(QStringLiteral("Failed to transfer file from instrument"),
             QStringLiteral("Configuration Transfer"));
        return;
    }
    stagedFile_ = settings_file::FromReply(version_, settingsName_, reply);
    fileStaged_ = true;
}

QCoro::Task<bool> CInstrument::WriteStagedFile(QString path, QString failure, QString caption) {
    // The file is replaced only now that the instrument has also reported no error, so a reply
    // that turns out to be a refusal never destroys an earlier copy.
    const bool staged = fileStaged_;
    // The stage is emptied before the first suspension, so the content belongs to this call alone
    // and cannot be written twice.
    const QByteArray content = std::exchange(stagedFile_, QByteArray());
    fileStaged_ = false;
    if (!staged) {
        lastFailure_ = QStringLiteral("the instrument sent no file");
        co_return false;
    }
    if (!platform::WriteFileSafely(path, content)) {
        lastFailure_ = QStringLiteral("the file could not be written on the PC");
        // Awaited, unlike the warnings given while a reply is read, so the caller goes on to post
        // its result only after the warning is done.
        co_await Warn(failure, caption);
        co_return false;
    }
    transferDone_ = true;
    co_return true;
}

// Sends a settings file from the PC to the instrument. The file is read and checked first, so a
// missing or damaged one stops the command before anything goes out.
QCoro::Task<bool> CInstrument::DownloadSettings(QString name, QObject* window) {
    QPointer<QObject> target(window);
    BeginTransferCommand();
    bool result = false;
    QFile file(SettingsFilePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        lastFailure_ = QStringLiteral("the settings file could not be read");
    } else {
        const std::optional<QByteArray> data = settings_file::Data(file.readAll());
        // Closed before the send, so the file is not held open while the coroutine waits for the
        // instrument.
        file.close();
        if (!data) {
            lastFailure_ = QStringLiteral("the settings file is damaged");
        } else if (!controlledByMe_) {
            lastFailure_ = QStringLiteral("this PC does not have control of the instrument");
        } else {
            result = co_await Exec(command_id::kConfigSend, settings_file::BlockArgument(*data));
        }
    }
    result = EndTransferCommand(result);
    Post(target, instrument_message::kSettingsSent, result);
    co_return result;
}

QCoro::Task<bool> CInstrument::SaveSettings(QString slot, QObject* window) {
    QPointer<QObject> target(window);
    BeginTransferCommand();
    bool result = false;
    if (!controlledByMe_) {
        lastFailure_ = QStringLiteral("this PC does not have control of the instrument");
    } else {
        result = co_await Exec(command_id::kConfigSave, slot);
    }
    result = EndTransferCommand(result);
    Post(target, instrument_message::kSettingsSaved, result);
    co_return result;
}

// Unlike saving or sending settings, this tries to obtain control rather than requiring it
// beforehand. The busy scope spans both steps.
QCoro::Task<bool> CInstrument::RecallSettings(QString slot, QObject* window) {
    QPointer<QObject> target(window);
    BusyScope busy(*this);
    BeginTransferCommand();
    bool result = co_await EnsureControl();
    if (!result) {
        // A reason left by EnsureControl is more exact than this one, so it is kept.
        if (lastFailure_.isEmpty()) {
            lastFailure_ = QStringLiteral("this PC does not have control of the instrument");
        }
    } else {
        result = co_await Exec(command_id::kConfigRecall, slot);
    }
    result = EndTransferCommand(result);
    Post(target, instrument_message::kSettingsLabelsOrRecall, result);
    co_return result;
}

QCoro::Task<SettingsLabels> CInstrument::GetSettingsLabels(QObject* window) {
    QPointer<QObject> target(window);
    BusyScope busy(*this);
    BeginTransferCommand();
    SettingsLabels labels;
    bool result = false;
    for (int slot = 1; slot <= 4; ++slot) {
        // Slots 1 to 4 map to offsets 0 to 3 from the first id, so the four name queries must keep
        // consecutive ids in that order.
        const scpi::LinkReply reply = co_await Transact(command_id::kGetSettings1Name + slot - 1);
        result = reply.ok;
        const auto label = reply.Text();
        // The first failure ends the loop. Labels already read stay in the result, so callers have
        // to look at ok before using them.
        if (!result || !label) {
            result = false;
            break;
        }
        labels.label[slot - 1] = *label;
    }
    labels.ok = EndTransferCommand(result);
    // RecallSettings posts this same message, so the receiver cannot tell the two apart by the
    // message alone.
    Post(target, instrument_message::kSettingsLabelsOrRecall, labels.ok);
    co_return labels;
}

QCoro::Task<bool> CInstrument::SetSettingsLabel(int slot, QString label, QObject* window) {
    QPointer<QObject> target(window);
    BeginTransferCommand();
    bool result = false;
    // Checked before the id is computed: slot 0 or 5 would otherwise select an id outside the four
    // label commands.
    if (slot < 1 || slot > 4) {
        lastFailure_ = QStringLiteral("no such slot");
    } else {
        result = co_await Exec(command_id::kSetSettings1Name + slot - 1, QuotedArgument(label));
    }
    result = EndTransferCommand(result);
    Post(target, instrument_message::kSettingsLabelSet, result);
    co_return result;
}

QCoro::Task<bool> CInstrument::RefreshLoggingCatalogue(QObject* window) {
    BeginTransferCommand();
    if (!connected_) {
        co_return EndTransferCommand(false);
    }
    QPointer<QObject> target(window);
    // A catalogue that arrived is listed even when the error check after it failed.
    const scpi::LinkReply reply = co_await Transact(command_id::kLoggingCatalogue);
    const QString catalogue = reply.Text().value_or(QString());
    // An empty catalogue is a success only if the reply was ok, and then it replaces the old list.
    // On failure loggingFiles_ keeps its earlier entries.
    const bool result = EndTransferCommand(reply.ok || !catalogue.isEmpty());
    if (result) {
        loggingFiles_ = logging_catalogue::Entries(catalogue);
    }
    Post(target, instrument_message::kLoggingCatalogueRead, result);
    co_return result;
}

QCoro::Task<bool> CInstrument::UploadLoggingFile(QString instrumentFile, QString localName,
                                                 QObject* window) {
    BeginTransferCommand();
    if (!connected_) {
        co_return EndTransferCommand(false);
    }
    QPointer<QObject> target(window);
    bool copied = co_await CopyLoggingFileTo(instrumentFile, localName);
    copied = EndTransferCommand(copied);
    Post(target, instrument_message::kLoggingFileCopied, copied);
    co_return copied;
}

// Shared by the operator's copy and the periodic one. It does not call BeginTransferCommand or
// EndTransferCommand, which are left to the caller, and it checks the connection itself because
// the periodic path arrives without them.
QCoro::Task<bool> CInstrument::CopyLoggingFileTo(QString instrumentFile, QString localName) {
    if (!connected_) {
        co_return false;
    }
    transferDone_ = false;
    // The local name may carry the instrument's own texts; cleaned, it stays in the folder.
    loggingTargetName_ = platform::CleanFileName(localName);
    platform::EnsureFolder(context_.Path(kLoggingFolder));
    // Kept in a member because CopyLoggingFile passes the path on once the copy is done.
    loggingTargetPath_ = context_.Path(kLoggingFolder) + QLatin1Char('/') + loggingTargetName_;
    bool result = co_await ExecCopy(command_id::kLoggingData, QuotedArgument(instrumentFile));
    if (result) {
        result = co_await WriteStagedFile(loggingTargetPath_,
                                          QStringLiteral("Failed to create logging file on PC"),
                                          QStringLiteral("Logging Transfer"));
    }
    co_return result;
}

void CInstrument::WriteLoggingFile(const QByteArray& reply) {
    const QString caption = QStringLiteral("Logging Transfer");
    if (reply.isEmpty()) {
        Warn(QStringLiteral("Failed to transfer logging file from instrument"), caption);
        return;
    }
    if (loggingTargetName_.isEmpty()) {
        Warn(QStringLiteral("Failed to create logging file on PC"), caption);
        return;
    }
    // A definite-length block starting #3120 has one digit announcing three length digits, so its
    // header takes 5 bytes and the file follows. A reply without the # is staged whole.
    const qsizetype header = reply.startsWith('#') ? scpi::BlockHeaderLength(reply) : 0;
    stagedFile_ = reply.mid(header);
    // The flag, not the size of the content, marks a staged file, so an empty logging file can
    // still be saved.
    fileStaged_ = true;
}

QCoro::Task<bool> CInstrument::DeleteLoggingFile(QString name, QObject* window) {
    BeginTransferCommand();
    if (!connected_) {
        co_return EndTransferCommand(false);
    }
    QPointer<QObject> target(window);
    bool result = co_await Exec(command_id::kDeleteLoggingFile, QuotedArgument(name));
    result = EndTransferCommand(result);
    Post(target, instrument_message::kLoggingFileRemoved, result);
    co_return result;
}

// The comparison is strict: with a period of 10 minutes the upload starts once more than 600
// seconds have passed. The product is computed in 64 bits so that a long period does not overflow.
QCoro::Task<> CInstrument::PeriodicUploadCheck(qint64 now) {
    if (connected_ && logUpload_ && testRunning_ &&
        now - lastUploadTime_ > static_cast<qint64>(logPeriodMinutes_) * 60) {
        co_await PeriodicLoggingUpload();
    }
}

// Copies the newest logging file if it changed since the last copy, using uploadFile_ and
// uploadMark_ as the memory of what was copied. The exits before lastUploadTime_ is set leave the
// period unspent, so the next check may try again at once.
QCoro::Task<> CInstrument::PeriodicLoggingUpload() {
    if (!connected_) {
        co_return;
    }
    BusyScope busy(*this);
    const bool asked = co_await Exec(command_id::kAutoLoggingState);
    if (!asked || !autoLoggingOn_) {
        co_return;
    }
    const scpi::LinkReply reply = co_await Transact(command_id::kLoggingCatalogue);
    const auto catalogue = reply.TextIfOk();
    if (!catalogue) {
        co_return;
    }
    // The previous file's name is passed along so that its present mark is found in the same
    // catalogue.
    const logging_catalogue::Newest newest = logging_catalogue::FindNewest(*catalogue, uploadFile_);
    if (!newest.found) {
        co_return;
    }
    // The period is used up whatever the copies do; a mark moves only past a whole copy, so a
    // failed one is tried again at the next period even when the file did not change.
    lastUploadTime_ = platform::NowSeconds();
    // If A was copied last and B is now the newest, A is copied once more when its mark has moved
    // on since, which picks up what was logged before the switch. If that copy fails, A stays the
    // remembered file.
    if (!uploadFile_.isEmpty() && newest.name != uploadFile_) {
        // The file copied last time is completed first while the instrument still lists it.
        if (!newest.currentMarkOfPrevious.isEmpty() &&
            newest.currentMarkOfPrevious != uploadMark_) {
            const bool completed = co_await CopyLoggingFile(uploadFile_);
            if (!completed) {
                co_return;
            }
        }
        // The old mark belongs to the previous file; cleared, it cannot match the new file's mark
        // by chance and suppress its first copy.
        uploadMark_.clear();
    }
    if (newest.mark != uploadMark_) {
        const bool copied = co_await CopyLoggingFile(newest.name);
        if (!copied) {
            co_return;
        }
    }
    // Name and mark change together, after a whole copy or when the mark was unchanged, so they
    // describe the same file.
    uploadFile_ = newest.name;
    uploadMark_ = newest.mark;
}

// Copies one file for the periodic upload. A progress callback that is already set is left in
// place, and the status bar is used only when there is none.
QCoro::Task<bool> CInstrument::CopyLoggingFile(QString file) {
    // No dialog follows this copy: a long one advances in the status bar instead.
    const bool ownProgress = !transferProgress_;
    // Kept in the frame, which outlives the copy that reports into it.
    bool shown = false;
    int shownPercent = -1;
    if (ownProgress) {
        // The callback refers to locals of this coroutine, so it has to be removed below before
        // the frame ends.
        transferProgress_ = [&shown, &shownPercent, file, this](qint64 received, qint64 expected) {
            const int percent = expected > 0 ? static_cast<int>(received * 100 / expected) : 100;
            // Only a changed percentage is written: 5000 of 20000 bytes gives 25, and further
            // reports at 25 are skipped. The finished block is skipped too, since the closing text
            // is written after the copy.
            if (received >= expected || percent == shownPercent) {
                return;
            }
            shown = true;
            shownPercent = percent;
            platform::Ui().SetStatusText(QStringLiteral("Uploading ") + file +
                                         QStringLiteral(" from ") + name_ + QStringLiteral(": ") +
                                         QString::number(percent) + QLatin1Char('%'));
        };
    }
    // The instrument's name in front keeps equally named files from differently named instruments
    // apart in the shared folder.
    const bool copied = co_await CopyLoggingFileTo(file, name_ + QLatin1Char('_') + file);
    if (ownProgress) {
        transferProgress_ = nullptr;
        // A copy too short to have shown any progress leaves the status bar as it was.
        if (shown) {
            platform::Ui().SetStatusText(
                (copied ? QStringLiteral("Uploaded ") : QStringLiteral("Failed to upload ")) +
                file + QStringLiteral(" from ") + name_);
        }
    }
    if (copied && context_.openLoggingFile) {
        context_.openLoggingFile(loggingTargetPath_);
    }
    co_return copied;
}

QCoro::Task<> CInstrument::SaveFatalErrorLog() {
    return SaveFatalErrorLogWith(ErrorCheck::Default);
}

// Writes the log to a new text file named after the instrument and the local time. Without a valid
// text reply no file is created.
QCoro::Task<> CInstrument::SaveFatalErrorLogWith(ErrorCheck check) {
    const scpi::LinkReply reply = co_await TransactWith(command_id::kFatalErrorLog, {}, check);
    const auto log = reply.TextIfOk();
    if (!log) {
        co_return;
    }
    const qint64 now = platform::NowSeconds();
    QString date = platform::FormatLocalTime(now, "%x");
    // The locale's date form may contain separators that would split the path: 03/14/25 becomes
    // 03-14-25.
    date.replace(QLatin1Char('/'), QLatin1Char('-'));
    date.replace(QLatin1Char('\\'), QLatin1Char('-'));
    const QString time = platform::FormatLocalTime(now, "_%H-%M-%S");
    const QString folder = context_.Path(kErrorFolder);
    platform::EnsureFolder(folder);
    const QString file =
        platform::CleanFileName(name_ + QLatin1Char('_') + date + time + QStringLiteral(".txt"));
    platform::WriteFileSafely(folder + QLatin1Char('/') + file, log->toLatin1(),
                              platform::FileMode::Text);
}

}  // namespace session
