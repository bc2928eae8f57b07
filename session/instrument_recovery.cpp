// A lost connection: noticing and announcing it, reconnecting for a while, deciding whether a
// measurement run survived; and the reboot of an instrument that reports a fatal error.

#include <algorithm>
#include <optional>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "link/timed_socket.h"
#include "monitoring/measurement_results_port.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "session/instrument.h"

using monitoring::CEpisode;
using monitoring::ResultsPortGuard;

namespace command_id = scpi::command_id;
using ErrorCheck = scpi::CInstrumentLink::ErrorCheck;

namespace session {

namespace {

constexpr int kChannelDetailedMail = 2;
constexpr int kChannelPager = 4;
constexpr int kChannelAlert = 8;
// The longest pause between two restore attempts.
constexpr qint64 kLongestRestorePause = 60;

QString LongTime(qint64 t) {
    return platform::FormatLocalTime(t, "%H:%M:%S on %x");
}
QString StatusTime(qint64 t) {
    return platform::FormatLocalTime(t, "%H:%M:%S");
}
QString ShortTime(qint64 t) {
    return platform::FormatLocalTime(t, "%H:%M:%S %x");
}

// "812 ms", "3.4 ms", "0.042 ms".
QString RoundTripText(qint64 microseconds) {
    const int decimals = microseconds < 1000 ? 3 : (microseconds < 10000 ? 1 : 0);
    return QString::number(static_cast<double>(microseconds) / 1000.0, 'f', decimals) +
           QStringLiteral(" ms");
}

// A record number as the instrument writes it; nothing when the text is not a number.
std::optional<qint64> RecordNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

ReconnectSettings ReconnectSettings::Read() {
    const platform::SettingsStore store;
    ReconnectSettings settings;
    const QString flag = store.Text(platform::setting::kReconnectLan);
    settings.enabled = !(flag.startsWith(QLatin1Char('N')) || flag.startsWith(QLatin1Char('n')));
    settings.minutes = qAbs(scpi::LeadingNumber(store.Text(platform::setting::kReconLanTime)));
    settings.retrySeconds = store.Number(platform::setting::kReconnectRetry);
    return settings;
}

QCoro::Task<bool> CInstrument::QueryFatalError() {
    return QueryFatalErrorWith(ErrorCheck::Default);
}

QCoro::Task<bool> CInstrument::QueryFatalErrorWith(ErrorCheck check) {
    if (!connected_) {
        co_return false;
    }
    fatalError_ = 0;
    const bool result = co_await Exec(command_id::kQueryFatalError, {}, check);
    co_return result;
}

QCoro::Task<bool> CInstrument::CheckFatalErrorAndReboot() {
    return CheckFatalErrorAndRebootWith(ErrorCheck::Default);
}

QCoro::Task<bool> CInstrument::CheckFatalErrorAndRebootWith(ErrorCheck queryCheck) {
    BusyScope busy(*this);
    const bool queried = co_await QueryFatalErrorWith(queryCheck);
    if (!queried || fatalError_ == 0) {
        co_return false;
    }
    platform::AUiServices& ui = platform::Ui();
    ui.SetStatusText(QStringLiteral("Rebooting ") + name_);
    co_await NoteRecordsLostToReboot(queryCheck);
    // An instrument in trouble is not asked for its error queue on the way to its reboot.
    co_await SaveFatalErrorLogWith(ErrorCheck::Off);
    co_await Exec(command_id::kFatalErrorReboot, {}, ErrorCheck::Off);
    co_await Disconnect(false);
    ui.SetStatusText(QStringLiteral("Rebooting ") + name_);
    QueueEventText(QStringLiteral("There was a problem with instrument ") + name_ +
                   QStringLiteral(". Attempting to reboot.\n"));
    co_return true;
}

QCoro::Task<> CInstrument::NoteRecordsLostToReboot(ErrorCheck check) {
    const auto stored = mrsRunOpen_ ? RecordNumber(mrsLastRecord_) : std::nullopt;
    if (!stored) {
        co_return;
    }
    // The records the instrument holds after the last one stored go with the reboot.
    qint64 newest = *stored;
    const scpi::LinkReply reply =
        co_await TransactWith(command_id::kMrsRange, QStringLiteral("\"LATEST\""), check);
    if (const auto range = reply.TextIfOk()) {
        const QStringList pieces = range->split(QLatin1Char(','));
        if (pieces.size() == 2) {
            newest = std::max(newest, RecordNumber(pieces.at(1)).value_or(newest));
        }
    }
    ResultsPortGuard(context_.results)
        .NoDataSeen(name_, *stored, newest, monitoring::no_data_reason::kInstrumentRebooted);
}

void CInstrument::QueueEventText(const QString& text) {
    if (context_.notifications != nullptr) {
        context_.notifications->QueueEventText(text);
    }
}

void CInstrument::NotifyConnectionEvent(const QString& eventText, const QString& shortText) {
    const bool specific = notifyMode_ == 3;
    const qint32 channels = specific ? connLossTypes_ : notifyTypes_;
    const QString& email = specific ? connLossEmailAddress_ : notifyEmailAddress_;
    const QString& pager = specific ? connLossPagerAddress_ : notifyPagerAddress_;
    QString text = eventText;
    if ((channels & kChannelDetailedMail) != 0) {
        ResultsPortGuard(context_.results).QueueNotification(text, email);
    }
    if ((channels & kChannelPager) != 0) {
        text = shortText;
        if (context_.notifications != nullptr) {
            context_.notifications->QueueMail(shortText, shortText, pager);
        }
    }
    if ((channels & kChannelAlert) != 0) {
        platform::Ui().AlertSound();
    }
    QueueEventText(text + QLatin1Char('\n'));
}

QCoro::Task<> CInstrument::HandleConnectionLoss() {
    BusyScope busy(*this);
    health_.Lost();
    status_ = 0;
    statusSummary_.clear();
    background_ = 1;
    // The loss has one time, the failed poll's: the lamp, the Last Disconnect column, the event
    // and the console all show it, however long the probe below waits on a silent instrument.
    lostAt_ = platform::NowSeconds();
    lastRestoreAttempt_ = lostAt_;
    unreachedAttempts_ = 0;
    firstConnectPending_ = false;
    quietConnect_ = 1;
    co_await Disconnect(false);
    lastConnected_ = platform::FormatLocalTime(lostAt_, "%H:%M:%S %x");
    if (transferDialog_) {
        platform::SendNumberedMessage(transferDialog_,
                                      platform::kUserMessage + instrument_message::kConnectionLost);
    }
    const QString eventText = name_ + QStringLiteral(": connection lost at ") + LongTime(lostAt_);
    platform::Ui().SetStatusText(QStringLiteral("Connection to ") + name_ +
                                 QStringLiteral(" lost at ") + StatusTime(lostAt_));
    ResultsPortGuard(context_.results).ConnectionLost(name_);
    platform::Ui().RequestRepaint();
    connEpisode_.SetHoldOff(connLossHoldOff_);
    const monitoring::EpisodeStep step = connEpisode_.Occur(lostAt_, lostAt_);
    if (step.ended) {
        NotifyConnectionEpisodeEnd(*step.ended);
    }
    if (step.raise) {
        NotifyConnectionEvent(eventText,
                              name_ + QStringLiteral(": connection lost ") + ShortTime(lostAt_));
    }
    if (fullyCompatible_ != 0) {
        // One quiet try on the instrument's own port: a connection that comes straight back
        // only had its socket dropped. It is a restore attempt like the later ones, so the
        // instrument stays lost throughout.
        const bool back = co_await ConnectWith({true, false});
        if (back) {
            co_await Disconnect(false);
        }
        lastRestoreAttempt_ = platform::NowSeconds();
    }
}

void CInstrument::NotifyConnectionEpisodeEnd(const monitoring::EpisodeSummary& summary) {
    if (summary.occurrences <= 1) {
        return;  // a single loss: its restore was told when it came
    }
    const QString text = name_ + QStringLiteral(": ") +
                         CEpisode::SummaryText(QStringLiteral("connection lost"), summary) +
                         QStringLiteral(", restored at ") + LongTime(summary.end);
    NotifyConnectionEvent(text,
                          name_ + QStringLiteral(": ") +
                              CEpisode::SummaryText(QStringLiteral("connection lost"), summary));
}

void CInstrument::ConnectionEpisodeTick(qint64 now) {
    if (const auto ended = connEpisode_.Tick(now)) {
        NotifyConnectionEpisodeEnd(*ended);
    }
    SlowLinkTick(now);
}

void CInstrument::SlowLinkTick(qint64 now) {
    // The figures stand still while there is no link: nothing new to judge.
    if (!connected_) {
        return;
    }
    const qint64 thresholdMs = platform::SettingsStore().Number(platform::setting::kSlowLinkMs);
    const scpi::LinkHealthFigures figures = health_.Figures();
    const monitoring::SlowLinkStep step =
        slowLink_.Look(now, figures, thresholdMs, connLossHoldOff_);
    const QString p95 = RoundTripText(figures.p95RoundTripUs);
    if (step.ended && step.ended->occurrences > 1) {
        const QString what = CEpisode::SummaryText(QStringLiteral("slow link"), *step.ended);
        NotifyConnectionEvent(name_ + QStringLiteral(": ") + what +
                                  QStringLiteral(", recovered at ") + LongTime(step.ended->end),
                              name_ + QStringLiteral(": ") + what);
    }
    if (step.raise) {
        NotifyConnectionEvent(
            name_ + QStringLiteral(": slow link at ") + LongTime(now) +
                QStringLiteral(": 95th percentile of the round trips %1, past %2 ms")
                    .arg(p95)
                    .arg(thresholdMs),
            name_ + QStringLiteral(": slow link ") + ShortTime(now));
    }
    if (step.recovered) {
        NotifyConnectionEvent(name_ + QStringLiteral(": link speed recovered at ") + LongTime(now) +
                                  QStringLiteral(": 95th percentile of the round trips ") + p95,
                              name_ + QStringLiteral(": link speed recovered ") + ShortTime(now));
    }
}

qint64 CInstrument::RestorePauseSeconds(const ReconnectSettings& settings) const {
    const qint64 first = std::clamp<qint64>(settings.retrySeconds, 1, kLongestRestorePause);
    return std::min(kLongestRestorePause, first << std::min(unreachedAttempts_, 6));
}

bool CInstrument::ReconnectDue(qint64 now, const ReconnectSettings& settings) const {
    return settings.enabled && background_ != 0 &&
           (now - lostAt_ >= settings.minutes * 60 ||
            now - lastRestoreAttempt_ >= RestorePauseSeconds(settings));
}

QCoro::Task<> CInstrument::ReconnectStep(qint64 now) {
    const ReconnectSettings settings = ReconnectSettings::Read();
    if (!settings.enabled || background_ == 0) {
        co_return;
    }
    if (now - lostAt_ >= settings.minutes * 60) {
        platform::Ui().SetStatusText(QStringLiteral("Reconnection to ") + name_ +
                                     QStringLiteral(" failed"));
        background_ = 0;
        firstConnectPending_ = false;
        co_return;
    }
    // Seconds after the loss first, so that a short drop costs seconds of records, then less
    // often while the instrument takes no connection.
    if (now - lastRestoreAttempt_ >= RestorePauseSeconds(settings)) {
        co_await TryRestore();
    }
}

QCoro::Task<bool> CInstrument::ConnectOrKeepTrying() {
    BusyScope busy(*this);
    const bool connected = co_await Connect();
    // A rebooting instrument is not reconnected automatically, nor one the operator or the
    // program's stop took away meanwhile.
    if (connected || connected_ || fatalError_ != 0 || removed_ || background_ != 0 ||
        platform::StopRequested() || scpi::CTimedSocket::StopRequested()) {
        co_return connected;
    }
    background_ = 1;
    firstConnectPending_ = true;
    lostAt_ = platform::NowSeconds();
    lastRestoreAttempt_ = lostAt_;
    unreachedAttempts_ = linkReached_ ? 0 : 1;
    quietConnect_ = 1;
    platform::Ui().RequestRepaint();
    co_return false;
}

void CInstrument::EndRun(qint64 endTime) {
    ResultsPortGuard(context_.results).TestRunEnded(name_, endTime);
    if (follower_) {
        follower_->DeactivateUserEvents();
    }
    mrsRunOpen_ = false;
}

QCoro::Task<> CInstrument::TryRestore() {
    BusyScope busy(*this);
    const bool restored = co_await ConnectWith({true, allowLegacyPort_ != 0});
    if (restored) {
        // Read while still lost, so that the lamp goes from lost to the instrument's colour, not
        // to a grey lamp until the next status tick; a reply that does not come is that poll's
        // to judge.
        const scpi::LinkReply status =
            co_await TransactWith(command_id::kRequestStatusSummary, {}, ErrorCheck::Off);
        KeepStatusReply(status);
    }
    if (restored && firstConnectPending_) {
        // Never connected before: nothing was lost, so nothing is restored; the connect told it.
        background_ = 0;
        firstConnectPending_ = false;
        unreachedAttempts_ = 0;
        ResultsPortGuard(context_.results).SetInstrumentState(name_, QStringLiteral("Not Testing"));
    } else if (restored) {
        background_ = 0;
        unreachedAttempts_ = 0;
        health_.Reconnected();
        const qint64 now = platform::NowSeconds();
        const QString eventText =
            name_ + QStringLiteral(": connection restored at ") + LongTime(now);
        platform::Ui().SetStatusText(QStringLiteral("Connection to ") + name_ +
                                     QStringLiteral(" restored at ") + StatusTime(now));
        ResultsPortGuard(context_.results).ConnectionRestored(name_);
        connEpisode_.Clear(now);
        // The first restore is told at once; those of later flaps wait for the episode's end.
        if (connEpisode_.Occurrences() <= 1) {
            NotifyConnectionEvent(
                eventText, name_ + QStringLiteral(": connection restored ") + ShortTime(now));
        }

        if (mrsRunOpen_ && !mrsLastRecord_.isEmpty()) {
            bool keep = true;
            const bool wasRunning = testRunning_;
            const bool polled = co_await Exec(command_id::kRequestGatingStatus);
            if (!polled) {
                testRunning_ = wasRunning;  // a failed query is no state
            } else if (!testRunning_) {
                keep = false;
            } else {
                const scpi::LinkReply reply =
                    co_await Transact(command_id::kMrsRange, QStringLiteral("\"LATEST\""));
                if (const auto range = reply.TextIfOk()) {
                    QStringList pieces;
                    for (const QString& piece : range->split(QLatin1Char(','))) {
                        if (!piece.trimmed().isEmpty()) {
                            pieces.append(piece.trimmed());
                        }
                    }
                    const auto last = RecordNumber(mrsLastRecord_);
                    const auto first =
                        pieces.size() == 2 ? RecordNumber(pieces.at(0)) : std::nullopt;
                    const auto end = pieces.size() == 2 ? RecordNumber(pieces.at(1)) : std::nullopt;
                    // Record numbers compare as numbers: 150 lies outside 1000 to 2000.
                    if (last && first && end) {
                        keep = *last > *first && *last < *end;
                    }
                }
            }
            if (!keep && !testRunning_ && follower_) {
                // The test ended during the outage: the records it made until then are read
                // first, and the run ends where they did.
                co_await follower_->PollMeasurements();
            }
            if (!keep) {
                if (mrsRunOpen_) {
                    EndRun(scpi::LeadingNumber(mrsLastRecord_));
                }
                mrsLastRecord_.clear();
            }
        }
    } else if (!connected_) {
        // Only an instrument that takes no connection at all is tried less and less often.
        unreachedAttempts_ = linkReached_ ? 0 : unreachedAttempts_ + 1;
    }
    quietConnect_ = 0;
    lastRestoreAttempt_ = platform::NowSeconds();
}

}  // namespace session
