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

namespace session {

namespace {

const QString kConfigurationFolder = QStringLiteral("\\Configuration");
const QString kLoggingFolder = QStringLiteral("\\Logging");
const QString kErrorFolder = QStringLiteral("\\Errors");

void Warn(const QString& text, const QString& caption) {
    platform::Ui().MessageBox(text, caption, platform::MessageIcon::Warning,
                              platform::MessageButtons::Ok);
}

}  // namespace

QString CInstrument::SettingsFilePath(const QString& name) const {
    return context_.Path(kConfigurationFolder) + QLatin1Char('/') + platform::CleanFileName(name) +
           QStringLiteral(".per");
}

void CInstrument::SetTransferProgress(std::function<void(qint64, qint64)> progress) {
    transferProgress_ = std::move(progress);
}

void CInstrument::CancelTransfer() {
    if (copyRunning_) {
        cancelRequested_ = true;
    }
}

bool CInstrument::ExecCopy(int id, const QString& argument) {
    transferCancelled_ = false;
    stagedFile_.clear();
    fileStaged_ = false;
    cancelRequested_ = false;
    if (!link_) {
        return false;
    }
    copyRunning_ = true;
    // Read as a definite-length block, the copy can report its progress and stop on request.
    link_->SetHeaderMode(1);
    link_->Transport().SetBlockProgress([this](qint64 received, qint64 expected) {
        if (transferProgress_) {
            transferProgress_(received, expected);
        }
        return !cancelRequested_;
    });
    scpi::CInstrumentLink* const link = link_.get();
    const bool result = Exec(id, argument);
    // The link may have been replaced while the copy waited; only the one it ran on is reset.
    if (link_.get() == link) {
        transferCancelled_ = link->Transport().LastReadCancelled();
        link->Transport().SetBlockProgress({});
        link->SetHeaderMode(0);
    }
    copyRunning_ = false;
    cancelRequested_ = false;
    return result && !transferCancelled_;
}

bool CInstrument::UploadSettings(const QString& name, QObject* window) {
    if (!connected_) {
        return false;
    }
    transferDone_ = false;
    platform::EnsureFolder(context_.Path(kConfigurationFolder));
    settingsName_ = name;
    settingsPath_ = SettingsFilePath(name);
    const bool result =
        ExecCopy(command_id::kConfigData) &&
        WriteStagedFile(settingsPath_, QStringLiteral("Failed to create file on PC"),
                        QStringLiteral("Configuration Transfer"));
    Post(window, instrument_message::kSettingsReceived, result);
    return result;
}

void CInstrument::WriteSettingsFile(const QByteArray& reply) {
    if (reply.size() <= 2) {
        Warn(QStringLiteral("Failed to transfer file from instrument"),
             QStringLiteral("Configuration Transfer"));
        return;
    }
    stagedFile_ = settings_file::FromReply(version_, settingsName_, reply);
    fileStaged_ = true;
}

bool CInstrument::WriteStagedFile(const QString& path, const QString& failure,
                                  const QString& caption) {
    // The file is replaced only now that the instrument has also reported no error, so a reply
    // that turns out to be a refusal never destroys an earlier copy.
    const bool staged = fileStaged_;
    const QByteArray content = std::exchange(stagedFile_, QByteArray());
    fileStaged_ = false;
    if (!staged) {
        return false;
    }
    if (!platform::WriteFileSafely(path, content)) {
        Warn(failure, caption);
        return false;
    }
    transferDone_ = true;
    return true;
}

bool CInstrument::DownloadSettings(const QString& name, QObject* window) {
    bool result = false;
    QFile file(SettingsFilePath(name));
    if (file.open(QIODevice::ReadOnly)) {
        const std::optional<QByteArray> data = settings_file::Data(file.readAll());
        file.close();
        if (data && controlledByMe_) {
            result = Exec(command_id::kConfigSend, settings_file::BlockArgument(*data));
        }
    }
    Post(window, instrument_message::kSettingsSent, result);
    return result;
}

bool CInstrument::SaveSettings(const QString& slot, QObject* window) {
    const bool result = controlledByMe_ && Exec(command_id::kConfigSave, slot);
    Post(window, instrument_message::kSettingsSaved, result);
    return result;
}

bool CInstrument::RecallSettings(const QString& slot, QObject* window) {
    const bool result = EnsureControl() && Exec(command_id::kConfigRecall, slot);
    Post(window, instrument_message::kSettingsLabelsOrRecall, result);
    return result;
}

bool CInstrument::GetSettingsLabels(QString& label1, QString& label2, QString& label3,
                                    QString& label4, QObject* window) {
    QString* labels[] = {&label1, &label2, &label3, &label4};
    bool result = false;
    for (int slot = 1; slot <= 4; ++slot) {
        const scpi::LinkReply reply = Transact(command_id::kGetSettings1Name + slot - 1);
        result = reply.ok;
        const auto label = reply.Text();
        if (!result || !label) {
            break;
        }
        *labels[slot - 1] = *label;
    }
    Post(window, instrument_message::kSettingsLabelsOrRecall, result);
    return result;
}

bool CInstrument::SetSettingsLabel(int slot, const QString& label, QObject* window) {
    bool result = false;
    if (slot >= 1 && slot <= 4) {
        result = Exec(command_id::kSetSettings1Name + slot - 1, QuotedArgument(label));
    }
    Post(window, instrument_message::kSettingsLabelSet, result);
    return result;
}

bool CInstrument::RefreshLoggingCatalogue(QObject* window) {
    if (!connected_) {
        return false;
    }
    // A catalogue that arrived is listed even when the error check after it failed.
    const scpi::LinkReply reply = Transact(command_id::kLoggingCatalogue);
    const QString catalogue = reply.Text().value_or(QString());
    const bool result = reply.ok || !catalogue.isEmpty();
    if (result) {
        loggingFiles_ = logging_catalogue::Entries(catalogue);
    }
    Post(window, instrument_message::kLoggingCatalogueRead, result);
    return result;
}

bool CInstrument::UploadLoggingFile(const QString& instrumentFile, const QString& localName,
                                    QObject* window) {
    if (!connected_) {
        return false;
    }
    transferDone_ = false;
    // The local name may carry the instrument's own texts; cleaned, it stays in the folder.
    loggingTargetName_ = platform::CleanFileName(localName);
    platform::EnsureFolder(context_.Path(kLoggingFolder));
    loggingTargetPath_ = context_.Path(kLoggingFolder) + QLatin1Char('/') + loggingTargetName_;
    const bool result =
        ExecCopy(command_id::kLoggingData, QuotedArgument(instrumentFile)) &&
        WriteStagedFile(loggingTargetPath_, QStringLiteral("Failed to create logging file on PC"),
                        QStringLiteral("Logging Transfer"));
    Post(window, instrument_message::kLoggingFileCopied, result);
    return result;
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
    const qsizetype header = reply.startsWith('#') ? scpi::BlockHeaderLength(reply) : 0;
    stagedFile_ = reply.mid(header);
    fileStaged_ = true;
}

bool CInstrument::DeleteLoggingFile(const QString& name, QObject* window) {
    if (!connected_) {
        return false;
    }
    const bool result = Exec(command_id::kDeleteLoggingFile, QuotedArgument(name));
    Post(window, instrument_message::kLoggingFileRemoved, result);
    return result;
}

void CInstrument::PeriodicUploadCheck(qint64 now) {
    if (connected_ && logUpload_ && testRunning_ &&
        now - lastUploadTime_ > static_cast<qint64>(logPeriodMinutes_) * 60) {
        PeriodicLoggingUpload();
    }
}

void CInstrument::PeriodicLoggingUpload() {
    if (!connected_) {
        return;
    }
    if (!Exec(command_id::kAutoLoggingState) || !autoLoggingOn_) {
        return;
    }
    const auto catalogue = Transact(command_id::kLoggingCatalogue).TextIfOk();
    if (!catalogue) {
        return;
    }
    const logging_catalogue::Newest newest = logging_catalogue::FindNewest(*catalogue, uploadFile_);
    if (!newest.found) {
        return;
    }
    const auto copy = [this](const QString& file) {
        // No dialog follows this copy: a long one advances in the status bar instead.
        const bool ownProgress = !transferProgress_;
        bool shown = false;
        int shownPercent = -1;
        if (ownProgress) {
            transferProgress_ = [&](qint64 received, qint64 expected) {
                const int percent =
                    expected > 0 ? static_cast<int>(received * 100 / expected) : 100;
                if (received >= expected || percent == shownPercent) {
                    return;
                }
                shown = true;
                shownPercent = percent;
                platform::Ui().SetStatusText(
                    QStringLiteral("Uploading ") + file + QStringLiteral(" from ") + name_ +
                    QStringLiteral(": ") + QString::number(percent) + QLatin1Char('%'));
            };
        }
        const bool copied = UploadLoggingFile(file, name_ + QLatin1Char('_') + file, nullptr);
        if (ownProgress) {
            transferProgress_ = nullptr;
            if (shown) {
                platform::Ui().SetStatusText(
                    (copied ? QStringLiteral("Uploaded ") : QStringLiteral("Failed to upload ")) +
                    file + QStringLiteral(" from ") + name_);
            }
        }
        if (copied && context_.openLoggingFile) {
            context_.openLoggingFile(loggingTargetPath_);
        }
    };
    if (!uploadFile_.isEmpty() && newest.name != uploadFile_) {
        if (newest.currentMarkOfPrevious != uploadMark_) {
            copy(uploadFile_);
        }
        uploadMark_.clear();
    }
    if (newest.mark != uploadMark_) {
        copy(newest.name);
    }
    uploadFile_ = newest.name;
    uploadMark_ = newest.mark;
    lastUploadTime_ = platform::NowSeconds();
}

void CInstrument::SaveFatalErrorLog() {
    const auto log = Transact(command_id::kFatalErrorLog).TextIfOk();
    if (!log) {
        return;
    }
    const qint64 now = platform::NowSeconds();
    QString date = platform::FormatLocalTime(now, "%x");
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
