// Connecting, disconnecting and the periodic polls of one instrument.

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "link/timed_socket.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"
#include "session/scpi_argument.h"

namespace command_id = scpi::command_id;

namespace session {

namespace {

bool IsScreenedVersion(const QString& version) {
    return version.compare(QLatin1String("A.04.04"), Qt::CaseInsensitive) == 0 ||
           version.compare(QLatin1String("X.00.04"), Qt::CaseInsensitive) == 0;
}

// Clears a re-entry flag however the call ends.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

int CInstrument::UserLimit() const {
    const platform::SettingsStore store;
    const QString name = QString::fromLatin1(platform::setting::kMaxUsers.name);
    if (!store.HasValue(name)) {
        return kDefaultUserLimit;
    }
    return static_cast<int>(scpi::LeadingNumber(store.ReadText(name, QString()))) + 2;
}

bool CInstrument::Connect() {
    if (connected_) {
        return true;
    }
    // A second connect of the same instrument while the first one waits would pull its link
    // away from under it.
    if (connectRunning_) {
        return false;
    }
    FlagScope running(connectRunning_);
    platform::AUiServices& ui = platform::Ui();

    fullyCompatible_ = 1;
    portInUse_ = scpiPort_;
    const int attempts = (allowLegacyPort_ != 0 && seenOnStandardPort_ == 0) ? 2 : 1;
    bool waitCursor = false;
    const auto endCursor = [&] {
        if (waitCursor) {
            ui.EndWaitCursor();
            waitCursor = false;
        }
    };

    for (int attempt = 0; attempt < attempts && !connected_; ++attempt) {
        ui.SetStatusText(QStringLiteral("Connecting to ") + name_);
        if (background_ == 0 && !waitCursor) {
            ui.BeginWaitCursor();
            waitCursor = true;
        }
        CreateLink();
        link_->SetCheckErrors(false);
        const QString address = useIpAddress_ != 0 ? ipAddress_ : host_;
        {
            BusyScope busy(*this);
            scpi::CInstrumentLink* link = link_.get();
            connected_ = link->Connect(address, static_cast<quint16>(portInUse_)) && link_;
        }
        bool ok = false;
        if (connected_) {
            if (portInUse_ == scpiPort_ && CheckFatalErrorAndReboot()) {
                endCursor();
                return false;
            }
            connected_ = false;
            if (!link_) {
                endCursor();
                return false;
            }
            link_->SetCheckErrors(true);
            ok = Exec(command_id::kDetailedId);
            // A disconnect that ran while the identification waited leaves no session.
            connected_ = link_ != nullptr;
            ok = ok && connected_;

            if (IsScreenedVersion(version_)) {
                Disconnect(false);
                ok = false;
            }
            if (portInUse_ == scpiPort_ && ok) {
                SetCheckErrors(true);
                SendUserName(context_.userName, context_.clientIdentifier);
                userName_ = context_.userName;
                const int limit = UserLimit();
                QStringList fields;
                bool changed = false;
                bool fourFieldForm = false;
                int count = 0;
                QueryUsers(fields, changed, fourFieldForm, count);
                if (count > limit) {
                    Disconnect(true);
                    ui.MessageBox(QStringLiteral("Instrument ") + name_ +
                                      QStringLiteral(" already has the maximum number of users"),
                                  QStringLiteral("Unable to connect"),
                                  platform::MessageIcon::Information, platform::MessageButtons::Ok);
                    ui.SetStatusText(QStringLiteral("Unable to connect to instrument ") + name_);
                    endCursor();
                    return false;
                }
            }
        }
        if (!ok) {
            connecting_ = 1;
            Disconnect(true);
            portInUse_ = kLegacyPort;
        }
    }
    connecting_ = 0;

    if (connected_) {
        if (context_.makeRemoteGuiWindows) {
            remoteGui_ = context_.makeRemoteGuiWindows(*this);
        }
        ui.SetStatusText(QStringLiteral("Connected to ") + name_);
        if (portInUse_ == scpiPort_) {
            seenOnStandardPort_ = 1;
        }
        if (portInUse_ == kLegacyPort) {
            // The session is partial whether or not the operator is told.
            fullyCompatible_ = 0;
            if (quietConnect_ == 0) {
                ui.MessageBox(QStringLiteral("Instrument ") + name_ +
                                  QStringLiteral(" is only partially compatible with the "
                                                 "Linescope.\nContact Halvorn Technologies to "
                                                 "obtain an instrument software upgrade."),
                              QStringLiteral("Upgrade required"),
                              platform::MessageIcon::Information, platform::MessageButtons::Ok);
            }
        }
        if (background_ == 0) {
            monitoring::ResultsPortGuard(context_.results)
                .SetInstrumentState(name_, QStringLiteral("Not Testing"));
        }
    } else {
        DestroyLink();
        if (quietConnect_ == 0) {
            const QString text = QStringLiteral("Failed to connect to instrument ") + name_;
            ui.MessageBox(text, QStringLiteral("Connection Error"), platform::MessageIcon::Error,
                          platform::MessageButtons::Ok);
            ui.SetStatusText(text);
            fullyCompatible_ = 1;
            portInUse_ = scpiPort_;
        }
    }
    endCursor();
    return connected_;
}

bool CInstrument::SendUserName(const QString& user, const QString& pcId) {
    if (!connected_) {
        return false;
    }
    const QString argument = QuotedArgument(user) + QLatin1Char(',') + QuotedArgument(pcId);
    const bool result = Exec(command_id::kSetUserName, argument);
    userName_ = user;
    return result;
}

bool CInstrument::Disconnect(bool silent) {
    if (!connected_) {
        return true;
    }
    // Disconnect waits (the settle time, a last upload); a second one meanwhile has nothing to do.
    if (disconnectRunning_) {
        return true;
    }
    FlagScope running(disconnectRunning_);
    const monitoring::ResultsPortGuard results(context_.results);

    if (mrsRunOpen_ && background_ == 0) {
        EndRun(scpi::LeadingNumber(mrsLastRecord_));
        if (logUpload_) {
            PeriodicLoggingUpload();
        }
        uploadFile_.clear();
        uploadMark_.clear();
    }
    const int asked = remoteGui_ ? remoteGui_->CloseAll() : 0;
    if (asked > 0) {
        Wait(kDisconnectSettleMs);
    }
    DestroyLink();
    connected_ = false;
    remoteGui_.reset();
    if (background_ == 0) {
        results.SetInstrumentState(name_, QStringLiteral("Not Connected"));
    }
    if (!silent) {
        lastConnected_ = platform::FormatLocalTime(platform::NowSeconds(), "%H:%M:%S %x");
    }
    controlledByMe_ = false;
    lockedByMe_ = false;
    testRunning_ = false;
    logUpload_ = false;
    status_ = 0;
    if (connecting_ == 0) {
        platform::Ui().SetStatusText(QStringLiteral("Disconnected from ") + name_);
    }
    return true;
}

bool CInstrument::StartGating() {
    if (!connected_) {
        return false;
    }
    bool result = Exec(command_id::kStartGating);
    if (result) {
        result = Exec(command_id::kRequestGatingStatus);
    }
    return result;
}

bool CInstrument::StopGating() {
    if (!connected_) {
        return false;
    }
    bool result = Exec(command_id::kStopGating);
    if (result) {
        result = Exec(command_id::kRequestGatingStatus);
    }
    return result;
}

bool CInstrument::PollStatus() {
    ConnectionEpisodeTick(platform::NowSeconds());
    const qint32 old = status_;
    if (!connected_) {
        status_ = 0;
        return status_ != old;
    }
    // Another transaction of this instrument waits (a transfer, a connect step): its socket is
    // busy, not lost; the next tick polls again.
    if (IsBusy()) {
        return false;
    }
    statusSummary_.clear();
    SetCheckErrors(false);
    statusAskedAt_ = platform::NowSeconds();
    const scpi::LinkReply reply = Transact(command_id::kRequestStatusSummary);
    const bool ok = reply.ok;
    statusAskedAt_ = 0;
    SetCheckErrors(true);
    if (!connected_) {
        // The operator disconnected while the poll waited: not a loss.
        status_ = 0;
        return status_ != old;
    }
    if (!ok && scpi::CTimedSocket::StopRequested()) {
        // The program is stopping and ended the wait itself: not a loss either.
        return false;
    }
    const auto text = reply.TextIfOk();
    const auto value = text ? scpi::WholeNumber(*text) : std::nullopt;
    if (value) {
        status_ = (*value & kStatusAlarmBits) != 0 ? 3 : 1;
    } else {
        HandleConnectionLoss();
    }
    return status_ != old;
}

bool CInstrument::PollGating() {
    if (!connected_) {
        return false;
    }
    const bool was = testRunning_;
    if (!Exec(command_id::kRequestGatingStatus)) {
        // The reply may have parsed before the error query failed (a garbled "0" reads as a
        // number): a failed poll changes no state.
        testRunning_ = was;
        return false;
    }
    if (testRunning_ != was) {
        Exec(command_id::kAutoLoggingState);
    }
    if (!was && testRunning_) {
        lastUploadTime_ = platform::NowSeconds();
        uploadFile_.clear();
        uploadMark_.clear();
        mrsLastRecord_.clear();
        if (follower_) {
            follower_->LoadMeasurementDefinitions();
        }
    }
    if (was && !testRunning_) {
        if (logUpload_) {
            PeriodicLoggingUpload();
        }
        PollMeasurements();
    }
    return testRunning_ != was;
}

int CInstrument::QueryRemoteGuiClients() {
    if (connected_) {
        Exec(command_id::kViClients);
    }
    return remoteGuiClients_;
}

bool CInstrument::SendRawQuery(const QString& text, QString& reply) {
    if (!connected_) {
        Connect();
        Wait(kRawQuerySettleMs);
    }
    if (!connected_ || !link_) {
        return false;
    }
    BusyScope busy(*this);
    return link_->SendRaw(text, reply);
}

}  // namespace session
