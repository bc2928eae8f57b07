// Connecting, disconnecting and the periodic polls of one instrument.

#include <array>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "link/timed_socket.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"
#include "session/scpi_argument.h"

namespace command_id = scpi::command_id;
using ErrorCheck = scpi::CInstrumentLink::ErrorCheck;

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

QString CInstrument::ConnectingText() const {
    if (background_ == 0) {
        return QStringLiteral("Connecting to ") + name_;
    }
    if (firstConnectPending_) {
        return QStringLiteral("Trying again to connect to ") + name_;
    }
    return QStringLiteral("Reconnecting to ") + name_ +
           platform::FormatLocalTime(lostAt_, ", connection lost at %H:%M:%S");
}

QCoro::Task<bool> CInstrument::Connect() {
    return ConnectWith({quietConnect_ != 0, allowLegacyPort_ != 0});
}

QCoro::Task<bool> CInstrument::ConnectWith(ConnectMode mode) {
    if (connected_) {
        co_return true;
    }
    // A second connect of the same instrument while the first one waits would pull its link
    // away from under it.
    if (connectRunning_) {
        co_return false;
    }
    BusyScope busy(*this);
    FlagScope running(connectRunning_);
    platform::AUiServices& ui = platform::Ui();

    fullyCompatible_ = 1;
    portInUse_ = scpiPort_;
    linkReached_ = false;
    const int attempts = (mode.allowLegacyPort && seenOnStandardPort_ == 0) ? 2 : 1;
    bool waitCursor = false;
    const auto endCursor = [&] {
        if (waitCursor) {
            ui.EndWaitCursor();
            waitCursor = false;
        }
    };

    for (int attempt = 0; attempt < attempts && !connected_; ++attempt) {
        ui.SetStatusText(ConnectingText());
        if (background_ == 0 && !waitCursor) {
            ui.BeginWaitCursor();
            waitCursor = true;
        }
        CreateLink();
        const QString address = useIpAddress_ != 0 ? ipAddress_ : host_;
        {
            scpi::CInstrumentLink* link = link_.get();
            const bool up = co_await link->Connect(address, static_cast<quint16>(portInUse_));
            connected_ = up && link_.get() == link;
            linkReached_ = linkReached_ || connected_;
            if (connected_) {
                // A new connection's status counts as fresh until its first poll is due.
                statusAnsweredAt_ = platform::NowSeconds();
            }
        }
        bool ok = false;
        if (connected_) {
            // The fatal error query comes before the instrument knows who asks: its error queue
            // is not checked.
            const bool rebooting =
                portInUse_ == scpiPort_ && co_await CheckFatalErrorAndRebootWith(ErrorCheck::Off);
            if (rebooting) {
                endCursor();
                co_return false;
            }
            connected_ = false;
            if (!link_) {
                endCursor();
                co_return false;
            }
            ok = co_await Exec(command_id::kDetailedId, {}, ErrorCheck::On);
            // A disconnect that ran while the identification waited leaves no session.
            connected_ = link_ != nullptr;
            ok = ok && connected_;

            if (IsScreenedVersion(version_)) {
                co_await Disconnect(false);
                ok = false;
            }
            if (portInUse_ == scpiPort_ && ok) {
                co_await SendUserName(context_.userName, context_.clientIdentifier);
                userName_ = context_.userName;
                const int limit = UserLimit();
                const UsersReply users = co_await QueryUsers();
                if (users.count > limit) {
                    co_await Disconnect(true);
                    co_await ui.Ask(QStringLiteral("Instrument ") + name_ +
                                        QStringLiteral(" already has the maximum number of users"),
                                    QStringLiteral("Unable to connect"),
                                    platform::MessageIcon::Information,
                                    platform::MessageButtons::Ok);
                    ui.SetStatusText(QStringLiteral("Unable to connect to instrument ") + name_);
                    endCursor();
                    co_return false;
                }
            }
        }
        if (!ok) {
            connecting_ = 1;
            co_await DisconnectWith(true, false);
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
            if (!mode.quiet) {
                co_await ui.Ask(QStringLiteral("Instrument ") + name_ +
                                    QStringLiteral(" is only partially compatible with the "
                                                   "Linescope.\nContact Halvorn Technologies to "
                                                   "obtain an instrument software upgrade."),
                                QStringLiteral("Upgrade required"),
                                platform::MessageIcon::Information, platform::MessageButtons::Ok);
            }
        }
        if (background_ == 0 && connected_) {
            monitoring::ResultsPortGuard(context_.results)
                .SetInstrumentState(name_, QStringLiteral("Not Testing"));
        }
    } else {
        DestroyLink();
        if (!mode.quiet) {
            const QString text = QStringLiteral("Failed to connect to instrument ") + name_;
            fullyCompatible_ = 1;
            portInUse_ = scpiPort_;
            ui.SetStatusText(text);
            co_await ui.Ask(text, QStringLiteral("Connection Error"), platform::MessageIcon::Error,
                            platform::MessageButtons::Ok);
        }
    }
    endCursor();
    co_return connected_;
}

QCoro::Task<bool> CInstrument::SendUserName(QString user, QString pcId) {
    if (!connected_) {
        co_return false;
    }
    const QString argument = QuotedArgument(user) + QLatin1Char(',') + QuotedArgument(pcId);
    const bool result = co_await Exec(command_id::kSetUserName, argument);
    userName_ = user;
    co_return result;
}

QCoro::Task<bool> CInstrument::Disconnect(bool silent) {
    // A connect that failed an attempt says what it does itself.
    return DisconnectWith(silent, connecting_ == 0);
}

QCoro::Task<bool> CInstrument::DisconnectWith(bool silent, bool tellStatus) {
    if (!connected_) {
        co_return true;
    }
    // Disconnect waits (the settle time, a last upload); a second one meanwhile has nothing to do.
    if (disconnectRunning_) {
        co_return true;
    }
    BusyScope busy(*this);
    FlagScope running(disconnectRunning_);
    const monitoring::ResultsPortGuard results(context_.results);

    if (mrsRunOpen_ && background_ == 0) {
        EndRun(scpi::LeadingNumber(mrsLastRecord_));
        if (logUpload_) {
            co_await PeriodicLoggingUpload();
        }
        uploadFile_.clear();
        uploadMark_.clear();
    }
    const int asked = remoteGui_ ? remoteGui_->CloseAll() : 0;
    if (asked > 0) {
        co_await Wait(kDisconnectSettleMs);
    }
    // Not connected before the link goes: a call whose wait the close ends sees the session over.
    connected_ = false;
    DestroyLink();
    remoteGui_.reset();
    if (background_ == 0) {
        results.SetInstrumentState(name_, QStringLiteral("Not Connected"));
    }
    // A lost instrument's last disconnect is its loss, stamped there: the end of a restore
    // attempt is not another one.
    if (!silent && background_ == 0) {
        lastConnected_ = platform::FormatLocalTime(platform::NowSeconds(), "%H:%M:%S %x");
    }
    controlledByMe_ = false;
    lockedByMe_ = false;
    testRunning_ = false;
    logUpload_ = false;
    status_ = 0;
    statusSummary_.clear();
    if (tellStatus) {
        platform::Ui().SetStatusText(QStringLiteral("Disconnected from ") + name_);
    }
    co_return true;
}

QCoro::Task<bool> CInstrument::StartGating() {
    if (!connected_) {
        co_return false;
    }
    BusyScope busy(*this);
    bool result = co_await Exec(command_id::kStartGating);
    if (result) {
        result = co_await Exec(command_id::kRequestGatingStatus);
    }
    co_return result;
}

QCoro::Task<bool> CInstrument::StopGating() {
    if (!connected_) {
        co_return false;
    }
    BusyScope busy(*this);
    bool result = co_await Exec(command_id::kStopGating);
    if (result) {
        result = co_await Exec(command_id::kRequestGatingStatus);
    }
    co_return result;
}

std::optional<bool> CInstrument::StatusPollSkipped(qint32 old) {
    ConnectionEpisodeTick(platform::NowSeconds());
    if (!connected_) {
        status_ = 0;
        return status_ != old;
    }
    // Another transaction of this instrument waits (a transfer, a connect step): its socket is
    // busy, not lost; the next tick polls again.
    if (IsBusy()) {
        return false;
    }
    return std::nullopt;
}

QCoro::Task<bool> CInstrument::PollStatus() {
    const qint32 old = status_;
    if (const std::optional<bool> skipped = StatusPollSkipped(old)) {
        co_return *skipped;
    }
    BusyScope busy(*this);
    // The last summary stays shown while the next is awaited; the loss clears it.
    statusAskedAt_ = platform::NowSeconds();
    const int cancels = cancels_;
    // The status poll leaves the error queue alone: it is the operator's to read.
    const scpi::LinkReply reply =
        co_await TransactWith(command_id::kRequestStatusSummary, {}, ErrorCheck::Off);
    const bool changed = co_await StatusPolled(reply, old, cancels);
    co_return changed;
}

QCoro::Task<bool> CInstrument::StatusPolled(const scpi::LinkReply& reply, qint32 old, int cancels) {
    const bool ok = reply.ok;
    statusAskedAt_ = 0;
    if (!connected_) {
        // The operator disconnected while the poll waited: not a loss.
        status_ = 0;
        co_return status_ != old;
    }
    if (!ok &&
        (scpi::CTimedSocket::StopRequested() || platform::StopRequested() || cancels_ != cancels)) {
        // The program is stopping, or the instrument's owner ended the wait: not a loss either.
        co_return false;
    }
    if (!KeepStatusReply(reply)) {
        co_await HandleConnectionLoss();
    }
    co_return status_ != old;
}

bool CInstrument::KeepStatusReply(const scpi::LinkReply& reply) {
    const auto text = reply.TextIfOk();
    const auto value = text ? scpi::WholeNumber(*text) : std::nullopt;
    if (!value) {
        return false;
    }
    status_ = (*value & kStatusAlarmBits) != 0 ? 3 : 1;
    statusAnsweredAt_ = platform::NowSeconds();
    return true;
}

QCoro::Task<bool> CInstrument::PollStatusTick() {
    const qint32 old = status_;
    if (const std::optional<bool> skipped = StatusPollSkipped(old)) {
        co_return *skipped;
    }
    BusyScope busy(*this);
    // The last summary stays shown while the next is awaited; the loss clears it.
    statusAskedAt_ = platform::NowSeconds();
    const int cancels = cancels_;
    const bool wasRunning = testRunning_;
    // The status, gating and users queries go out together, as one after the other would send
    // them; the status query alone leaves the error queue to the operator.
    const std::array<scpi::CInstrumentLink::Request, 3> requests = {{
        {command_id::kRequestStatusSummary, {}, ErrorCheck::Off},
        {command_id::kRequestGatingStatus, {}, ErrorCheck::Default},
        {command_id::kGetConnections, {}, ErrorCheck::Default},
    }};
    std::array<scpi::LinkReply, 3> replies;
    co_await TransactBatch(requests, replies);
    bool changed = co_await StatusPolled(replies[0], old, cancels);
    if (Removed() || !connected_) {
        co_return changed;
    }
    const bool gatingChanged = co_await GatingPolled(replies[1].ok, wasRunning);
    changed = gatingChanged || changed;
    if (!Removed() && connected_) {
        changed = KeepUsers(UsersNow(), replies[2]).changed || changed;
    }
    co_return changed;
}

QCoro::Task<bool> CInstrument::PollGating() {
    if (!connected_) {
        co_return false;
    }
    BusyScope busy(*this);
    const bool was = testRunning_;
    const bool polled = co_await Exec(command_id::kRequestGatingStatus);
    const bool changed = co_await GatingPolled(polled, was);
    co_return changed;
}

QCoro::Task<bool> CInstrument::GatingPolled(bool polled, bool was) {
    BusyScope busy(*this);
    if (!polled) {
        // The reply may have parsed before the error query failed (a garbled "0" reads as a
        // number): a failed poll changes no state.
        testRunning_ = was;
        co_return false;
    }
    if (testRunning_ != was) {
        co_await Exec(command_id::kAutoLoggingState);
    }
    if (!was && testRunning_) {
        lastUploadTime_ = platform::NowSeconds();
        uploadFile_.clear();
        uploadMark_.clear();
        mrsLastRecord_.clear();
        if (follower_) {
            co_await follower_->LoadMeasurementDefinitions();
        }
    }
    if (was && !testRunning_) {
        if (logUpload_) {
            co_await PeriodicLoggingUpload();
        }
        co_await PollMeasurements();
    }
    co_return testRunning_ != was;
}

QCoro::Task<int> CInstrument::QueryRemoteGuiClients() {
    if (connected_) {
        co_await Exec(command_id::kViClients);
    }
    co_return remoteGuiClients_;
}

QCoro::Task<scpi::RawReply> CInstrument::SendRawQuery(QString text) {
    BusyScope busy(*this);
    if (!connected_) {
        co_await Connect();
        co_await Wait(kRawQuerySettleMs);
    }
    if (!connected_ || !link_) {
        co_return scpi::RawReply{};
    }
    scpi::CInstrumentLink* const link = link_.get();
    if (link->IsBusy()) {
        const QString waitEnded = co_await AwaitLink();
        if (!waitEnded.isEmpty()) {
            scpi::RawReply ended;
            ended.error = waitEnded;
            co_return ended;
        }
    }
    const scpi::RawReply reply = co_await link->SendRaw(text);
    co_return reply;
}

}  // namespace session
