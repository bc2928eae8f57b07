/*
 * Turns the state of instruments into what a list of them displays: icon names, cell texts,
 * tooltips, lamp ranks and summary lines. The functions only read the instruments and keep no
 * state between calls. Whatever concerns the status lamp goes through StatusLampState with a
 * LampContext handed in by the caller, so icon, countdown, tooltip, rank and fleet counts agree as
 * long as they are given the same context. Empty strings and lists mean that there is nothing to
 * show.
 */
#include "shell/views/view_texts.h"

#include <QFontMetrics>
#include <array>

#include "link/reply_parsing.h"
#include "monitoring/mail_sender.h"
#include "monitoring/measurement_follower.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/settings_store.h"
#include "session/instrument.h"

namespace notify_channel = monitoring::notify_channel;
namespace notify_mode = monitoring::notify_mode;
using monitoring::CMeasurementFollower;

using session::CInstrument;

namespace shell {

namespace {

// In every row of the table below the initial width is at least the minimum width.
struct ColumnDef {
    const char* title;
    int initialWidth;
    int minimumWidth;
};

// The position in this table is the column number. CellToolTip, CellIconNames and CellText switch
// on the same numbers as literals (4 is "Status", 6 is "Instrument"), so moving or inserting a row
// means renumbering their cases as well.
constexpr std::array<ColumnDef, kColumnCount> kColumns = {{
    {"Remote GUI", 30, 30},
    {"Periodic logging upload", 25, 25},
    {"Notify", 50, 50},
    {"Control", 50, 50},
    {"Status", 50, 50},
    {"Run", 35, 35},
    {"Instrument", 100, 70},
    {"Location", 100, 50},
    {"Version", 60, 50},
    {"Address", 100, 50},
    {"Last Disconnect", 100, 50},
}};

// Guards the table index: the title and width functions answer an unknown column with an empty
// string or 0 instead of reading outside the array.
bool ValidColumn(int column) {
    return column >= 0 && column < kColumnCount;
}

// All four conditions must hold. AutoLoggingOn is asked for only here; the tooltip of the same
// column does not look at it.
bool ShowsUploadIcon(const CInstrument& instrument) {
    return instrument.LogUpload() && instrument.FullyCompatible() != 0 &&
           instrument.TestRunning() && instrument.AutoLoggingOn();
}

bool ShowsNotifications(const CInstrument& instrument) {
    return instrument.TestRunning() && instrument.FullyCompatible() != 0 &&
           instrument.NotifyMode() != notify_mode::kNone;
}

// Null both when the instrument has no run follower and when the follower is of another type, so
// callers must test the result.
const CMeasurementFollower* FollowerOf(const CInstrument& instrument) {
    return dynamic_cast<const CMeasurementFollower*>(instrument.RunFollower());
}

// Under specific events the recipients of every event that uses the channel, each once;
// otherwise the address of the choice.
QString RecipientsShown(const CInstrument& instrument, qint32 channel) {
    // Any channel other than e-mail is answered with the pager address; the text message line of
    // the tooltip relies on that.
    if (instrument.NotifyMode() != notify_mode::kSpecific) {
        return channel == notify_channel::kEmail ? instrument.NotifyEmailAddress()
                                                 : instrument.NotifyPagerAddress();
    }
    QStringList recipients;
    if (const CMeasurementFollower* follower = FollowerOf(instrument)) {
        for (const auto& event : follower->Criteria().userEvents) {
            // Channels is a bit mask, so one event can contribute to the e-mail list and to the
            // pager list.
            if ((event->Channels() & channel) == 0) {
                continue;
            }
            const QString text = channel == notify_channel::kEmail ? event->EmailRecipients()
                                                                   : event->PagerRecipients();
            // Duplicates are found by comparing an event's whole recipient text: three events with
            // "a", "b" and "a" give "a; b", but an event whose text is already a list of several
            // is not taken apart.
            if (!text.isEmpty() && !recipients.contains(text)) {
                recipients.append(text);
            }
        }
    }
    return recipients.join(QStringLiteral("; "));
}

// At most this many names in the summary box; the event window has them all.
constexpr int kNamesInSummary = 10;

// Twelve names come out as the first ten followed by " and 2 more"; ten or fewer are listed in
// full.
QString NameList(const QStringList& names) {
    if (names.size() <= kNamesInSummary) {
        return names.join(QStringLiteral(", "));
    }
    return names.mid(0, kNamesInSummary).join(QStringLiteral(", ")) +
           QStringLiteral(" and %1 more").arg(names.size() - kNamesInSummary);
}

}  // namespace

LampContext ReadLampContext(int statusPeriodSeconds) {
    return session::ReadInstrumentStateContext(statusPeriodSeconds);
}

LampState StatusLampState(const CInstrument& instrument, const LampContext& lamp) {
    return session::StateOf(instrument, lamp);
}

// Only a lost instrument with automatic reconnection on has a text on its lamp: with 7 minutes
// left it reads "7m".
QString StatusLampText(const CInstrument& instrument, const LampContext& lamp) {
    if (StatusLampState(instrument, lamp) != LampState::Lost || !lamp.reconnectEnabled) {
        return {};
    }
    return QStringLiteral("%1m").arg(ReconnectMinutesLeft(instrument, lamp));
}

// A smaller rank means more in need of attention, from 0 for an instrument that does not answer to
// 10 for one without a lamp state. The ranks must stay distinct per case, or different lamps would
// mix when ordered by them.
int StatusLampRank(const CInstrument& instrument, const LampContext& lamp) {
    switch (StatusLampState(instrument, lamp)) {
        case LampState::NotAnswering:
            return 0;
        case LampState::Lost:
            return 1;
        case LampState::Rebooting:
            return 2;
        case LampState::Connected:
        case LampState::OldFirmware: {
            // Partial compatibility moves an instrument one place behind the compatible ones of
            // the same status. The status ranks are therefore two apart: status 3 gives 3 or 4,
            // status 1 gives 7 or 8, and any other status 5 or 6 in between.
            const int old = instrument.FullyCompatible() == 0 ? 1 : 0;
            switch (instrument.Status()) {
                case 3:
                    return 3 + old;
                case 1:
                    return 7 + old;
                default:
                    return 5 + old;
            }
        }
        case LampState::Disconnected:
            return 9;
        case LampState::None:
            return 10;
    }
    // Reached only if the state is none of the values handled above; it then ranks last, like
    // None.
    return 10;
}

// The list must not contain null pointers. Red and "not answering" are parts of the connected
// count, not additions to it. Five instruments, one connected with status 1, one connected with
// status 3, one not answering, one lost and one disconnected, give "connected 3/5 · red 1 · lost 1
// · not answering 1".
QString FleetSummaryText(const QList<CInstrument*>& instruments, const LampContext& lamp) {
    int connected = 0;
    int red = 0;
    int lost = 0;
    int late = 0;
    for (const CInstrument* instrument : instruments) {
        // Counted by the lamp's state, so that a lost instrument's reconnection attempt stays
        // among the lost and the counts add up to what the lamps show.
        switch (StatusLampState(*instrument, lamp)) {
            // The last status of an instrument that does not answer is left out of the red count,
            // since its lamp shows the missing answer and not a colour.
            case LampState::NotAnswering:
                ++connected;
                ++late;
                break;
            case LampState::Connected:
            case LampState::OldFirmware:
                ++connected;
                red += instrument->Status() == 3 ? 1 : 0;
                break;
            case LampState::Lost:
                ++lost;
                break;
            case LampState::Rebooting:
            case LampState::Disconnected:
            case LampState::None:
                break;
        }
    }
    QString text = QStringLiteral("connected %1/%2 \u00b7 red %3 \u00b7 lost %4")
                       .arg(connected)
                       .arg(instruments.size())
                       .arg(red)
                       .arg(lost);
    if (late > 0) {
        text += QStringLiteral(" \u00b7 not answering %1").arg(late);
    }
    return text;
}

// An empty result means that every instrument connected and none needs an upgrade, which also
// holds for an empty list of outcomes. With A connected, B failed and C connected but needing an
// upgrade, the text says "Connected 2 of 3 instruments." and then names B and C in a paragraph
// each.
QString ConnectSummaryText(const std::vector<ConnectOutcome>& outcomes) {
    QStringList failed;
    QStringList upgrade;
    int connected = 0;
    for (const ConnectOutcome& outcome : outcomes) {
        if (outcome.connected) {
            ++connected;
        } else {
            failed.append(outcome.name);
        }
        // Tested apart from the connection result, so one instrument can be named in both lists.
        if (outcome.upgradeRequired) {
            upgrade.append(outcome.name);
        }
    }
    if (failed.isEmpty() && upgrade.isEmpty()) {
        return {};
    }
    QString text = QStringLiteral("Connected %1 of %2 instruments.")
                       .arg(connected)
                       .arg(static_cast<int>(outcomes.size()));
    if (!failed.isEmpty()) {
        // The count is filled in before the names are appended, so a name containing "%1" is not
        // mistaken for a placeholder.
        text += QStringLiteral("\n\nNot connected (%1): ").arg(failed.size()) + NameList(failed);
    }
    if (!upgrade.isEmpty()) {
        text +=
            QStringLiteral("\n\nUpgrade required (%1): ").arg(upgrade.size()) + NameList(upgrade);
    }
    text += QStringLiteral("\n\nThe Event Notifications window lists every message.");
    return text;
}

QString ColumnTitle(int column) {
    return ValidColumn(column) ? QString::fromLatin1(kColumns[column].title) : QString();
}

int ColumnInitialWidth(int column) {
    return ValidColumn(column) ? kColumns[column].initialWidth : 0;
}

int ColumnMinimumWidth(int column) {
    return ValidColumn(column) ? kColumns[column].minimumWidth : 0;
}

// The summary is a decimal number in text form whose bits stand for troubles. Blank text or text
// that is not a number gives an empty string, while a number with none of the four known bits
// gives "No trouble"; callers can tell "nothing read" from "nothing wrong" by that. For example
// 16386 is 0x4000 + 0x0002 and reads "Loss of signal, Errors".
QString StatusSummaryText(const QString& summary) {
    if (summary.trimmed().isEmpty()) {
        return {};
    }
    bool ok = false;
    const qint64 bits = summary.trimmed().toLongLong(&ok);
    if (!ok) {
        return {};
    }
    // The order of the rows is the order of the words in the result. Bits not listed here are
    // ignored.
    static const std::array<std::pair<qint64, const char*>, 4> kBits = {{
        {0x0002, "Loss of signal"},
        {0x0004, "Frame loss"},
        {0x2000, "Pattern sync loss"},
        {0x4000, "Errors"},
    }};
    QStringList parts;
    for (const auto& [mask, text] : kBits) {
        if ((bits & mask) != 0) {
            parts.append(QString::fromLatin1(text));
        }
    }
    return parts.isEmpty() ? QStringLiteral("No trouble") : parts.join(QStringLiteral(", "));
}

bool EmailVerified() {
    // The same test as the mail sender's, so the icons never promise mail that is dropped.
    return monitoring::CMailSender::EmailVerified();
}

// Without a measurement follower there are no events to ask, so specific mode has no channels and
// the other modes use the instrument's own mask. With one, its criteria decide. The icons and the
// tooltip both take their channels from here and so start from the same set.
qint32 ChannelsShown(const CInstrument& instrument) {
    const CMeasurementFollower* follower = FollowerOf(instrument);
    if (follower == nullptr) {
        return instrument.NotifyMode() == notify_mode::kSpecific ? 0 : instrument.NotifyTypes();
    }
    return follower->Criteria().ChannelsShown(instrument.NotifyMode(), instrument.NotifyTypes());
}

// E-mail and text messages both depend on the verified mail setting; the popup window and the
// audio alert do not. The order of the tests is the order of the icons.
QStringList NotifyIconNames(const CInstrument& instrument, bool emailVerified) {
    QStringList names;
    if (!ShowsNotifications(instrument)) {
        return names;
    }
    const qint32 types = ChannelsShown(instrument);
    if ((types & notify_channel::kWindow) != 0) {
        names.append(QStringLiteral("NotifyWindow"));
    }
    if ((types & notify_channel::kEmail) != 0 && emailVerified) {
        names.append(QStringLiteral("NotifyEmail"));
    }
    if ((types & notify_channel::kText) != 0 && emailVerified) {
        names.append(QStringLiteral("NotifyText"));
    }
    if ((types & notify_channel::kAudio) != 0) {
        names.append(QStringLiteral("NotifyAudio"));
    }
    return names;
}

namespace {

// Can be empty for a connected instrument too, when its status summary is blank or not a number.
QString LampStateToolTip(const CInstrument& instrument, const LampContext& lamp) {
    switch (StatusLampState(instrument, lamp)) {
        case LampState::None:
            return {};
        case LampState::Connected:
            // The grey lamp of a new connection says why it is grey.
            return instrument.Status() == 0 ? QStringLiteral("Connected; no status read yet")
                                            : StatusSummaryText(instrument.StatusSummary());
        case LampState::NotAnswering:
            return QStringLiteral("Not answering: no status reply for %1 seconds")
                .arg(StatusAgeSeconds(instrument, lamp));
        case LampState::OldFirmware: {
            const QString summary = StatusSummaryText(instrument.StatusSummary());
            const QString old = QStringLiteral(
                "Old firmware: only partially compatible, a software upgrade is required");
            // The upgrade notice is kept even when there is no readable status to put before it.
            return summary.isEmpty() ? old : summary + QLatin1Char('\n') + old;
        }
        case LampState::Lost: {
            const QString lost =
                platform::FormatLocalTime(instrument.LostAt(), "Connection lost at %H:%M:%S");
            if (!lamp.reconnectEnabled) {
                return lost + QStringLiteral("; automatic reconnection is off");
            }
            const qint64 left = ReconnectMinutesLeft(instrument, lamp);
            return lost +
                   QStringLiteral("; reconnecting, %1 %2 left")
                       .arg(left)
                       .arg(left == 1 ? QStringLiteral("minute") : QStringLiteral("minutes"));
        }
        case LampState::Rebooting: {
            // Nothing reconnects a rebooting instrument: the operator connects it once it is up.
            const QString since = instrument.LastConnected();
            // LastConnected can hold the word "Never" instead of a time, which would make nonsense
            // after "since", so that part is then left out.
            const QString rebooting =
                since.isEmpty() || since == QStringLiteral("Never")
                    ? QStringLiteral("Rebooting after a fatal error")
                    : QStringLiteral("Rebooting after a fatal error since ") + since;
            return rebooting +
                   QStringLiteral("\nNot reconnected by itself: use Connect once it is up again");
        }
        case LampState::Disconnected:
            return QStringLiteral("Disconnected at ") + instrument.LastConnected();
    }
    return {};
}

// The link figures are only ever an addition on a line of their own: without a state text the
// tooltip stays empty, even if there are figures.
QString StatusLampToolTip(const CInstrument& instrument, const LampContext& lamp) {
    const QString state = LampStateToolTip(instrument, lamp);
    const QString health = LinkHealthText(instrument.LinkHealth().Figures());
    if (state.isEmpty() || health.isEmpty()) {
        return state;
    }
    return state + QLatin1Char('\n') + health;
}

// One decimal below 10 ms and none from there on: 1234 microseconds read "1.2 ms" and 25400 read
// "25 ms".
QString Milliseconds(qint64 microseconds) {
    return QString::number(static_cast<double>(microseconds) / 1000.0, 'f',
                           microseconds < 10000 ? 1 : 0) +
           QStringLiteral(" ms");
}

}  // namespace

// Empty before the first transaction, which lets the lamp's tooltip drop the line. Transactions
// without any reply still give the counts, for example "Link: no reply yet · 3 time-outs · 0
// failed replies · 1 loss".
QString LinkHealthText(const scpi::LinkHealthFigures& figures) {
    if (figures.transactions == 0) {
        return {};
    }
    // Only exactly 1 takes the singular, so 0 reads "0 losses".
    const auto count = [](qint64 n, const char* one, const char* many) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    QString text = QStringLiteral("Link: ");
    if (figures.roundTrips > 0) {
        // The three times are filled in by one call and the sample count by a second one, which
        // finds %4 as the only placeholder left.
        text +=
            QStringLiteral("round trip %1 (mean %2, 95th percentile %3, of the last %4)")
                .arg(Milliseconds(figures.lastRoundTripUs), Milliseconds(figures.meanRoundTripUs),
                     Milliseconds(figures.p95RoundTripUs))
                .arg(figures.roundTrips);
    } else {
        text += QStringLiteral("no reply yet");
    }
    text += QStringLiteral(" · ") + count(figures.timeouts, "time-out", "time-outs") +
            QStringLiteral(" · ") + count(figures.failedReads, "failed reply", "failed replies") +
            QStringLiteral(" · ") + count(figures.losses, "loss", "losses");
    return text;
}

QString CellToolTip(const CInstrument& instrument, int column, int remoteGuis,
                    const LampContext& lamp) {
    // Answered before the session test because the lamp also has to explain instruments without a
    // session, such as lost or disconnected ones. Every other column has no tooltip when no
    // session is shown.
    if (column == 4) {
        return StatusLampToolTip(instrument, lamp);
    }
    if (!session::SessionShown(instrument)) {
        return {};
    }
    switch (column) {
        case 0:
            if (remoteGuis == 1) {
                return QStringLiteral("Remote GUI active");
            }
            if (remoteGuis > 1) {
                return QStringLiteral("%1 Remote GUIs active").arg(remoteGuis);
            }
            return {};
        case 1: {
            if (!instrument.LogUpload() || instrument.FullyCompatible() == 0 ||
                !instrument.TestRunning()) {
                return {};
            }
            QString text = QStringLiteral("Upload logging file every %1 minutes")
                               .arg(instrument.LogPeriodMinutes());
            // Zero means no upload yet, and the second line is left out.
            if (instrument.LastUploadTime() > 0) {
                text += platform::FormatLocalTime(instrument.LastUploadTime(),
                                                  "\r\nLast upload at %H:%M:%S");
            }
            return text;
        }
        case 2: {
            if (!instrument.TestRunning() || instrument.FullyCompatible() == 0) {
                return {};
            }
            QString text;
            // Modes 0 to 2 have a fixed wording. Mode 3 names the measurements of the chosen
            // events: two of them give "Notify when A,B occur using:", a single one "Notify when A
            // occurs using:".
            switch (instrument.NotifyMode()) {
                case 0:
                    text = QStringLiteral("Notify when any error occurs using:");
                    break;
                case 1:
                    text = QStringLiteral("Notify when any alarm occurs using:");
                    break;
                case 2:
                    text = QStringLiteral("Notify when any error or alarm occurs using:");
                    break;
                case 3: {
                    const QStringList measurements =
                        instrument.RunFollower() != nullptr
                            ? instrument.RunFollower()->EventMeasurements()
                            : QStringList();
                    // Without chosen events nothing can trigger a notification, so the whole
                    // tooltip is dropped rather than just the heading.
                    if (measurements.isEmpty()) {
                        return {};
                    }
                    text = QStringLiteral("Notify when ") + measurements.join(QLatin1Char(',')) +
                           (measurements.size() == 1 ? QStringLiteral(" occurs using:")
                                                     : QStringLiteral(" occur using:"));
                    break;
                }
                default:
                    return {};
            }
            // Each channel adds an indented line below the heading; one mask can hold several.
            const qint32 types = ChannelsShown(instrument);
            if ((types & notify_channel::kWindow) != 0) {
                text += QStringLiteral("\r\n   Popup window");
            }
            if ((types & notify_channel::kEmail) != 0) {
                text += QStringLiteral("\r\n   E-mail (") +
                        RecipientsShown(instrument, notify_channel::kEmail) + QLatin1Char(')');
            }
            if ((types & notify_channel::kText) != 0) {
                text += QStringLiteral("\r\n   Text message/pager (") +
                        RecipientsShown(instrument, notify_channel::kText) + QLatin1Char(')');
            }
            if ((types & notify_channel::kAudio) != 0) {
                text += QStringLiteral("\r\n   Audio alert");
            }
            return text;
        }
        // The first match wins: the user's own lock, own control, someone else's lock, someone
        // else's control. A lock is thus reported ahead of mere control by the same party.
        // CellIconNames tests in the same order, so keep the two in step.
        case 3:
            if (instrument.LockedByMe()) {
                return QStringLiteral("Instrument locked\n") + instrument.Reason();
            }
            if (instrument.ControlledByMe()) {
                return QStringLiteral("In control of instrument");
            }
            if (!instrument.LockHolder().isEmpty()) {
                return instrument.LockHolder() +
                       QStringLiteral(" has locked control of the instrument");
            }
            if (!instrument.ControlHolder().isEmpty()) {
                return instrument.ControlHolder() +
                       QStringLiteral(" is controlling the instrument");
            }
            return {};
        case 5:
            return instrument.TestRunning() ? QStringLiteral("Measurement running")
                                            : QStringLiteral("Measurement not running");
        default:
            return {};
    }
}

QStringList CellIconNames(const CInstrument& instrument, int column, int remoteGuis,
                          bool emailVerified, const LampContext& lamp) {
    // Used by columns 3 and 5 only. The upload and notification columns have conditions of their
    // own in their helpers, and the lamp goes by its state.
    const bool connected = session::SessionShown(instrument);
    const bool compatible = instrument.FullyCompatible() != 0;
    switch (column) {
        case 0:
            return remoteGuis > 0 ? QStringList{QStringLiteral("VI")} : QStringList{};
        case 1:
            return ShowsUploadIcon(instrument) ? QStringList{QStringLiteral("LogUpload")}
                                               : QStringList{};
        case 2:
            return NotifyIconNames(instrument, emailVerified);
        case 3:
            if (!connected || !compatible) {
                return {};
            }
            if (instrument.LockedByMe()) {
                return {QStringLiteral("Locked")};
            }
            if (instrument.ControlledByMe()) {
                return {QStringLiteral("Tick")};
            }
            // Another user's lock and control share one icon; the tooltip tells them apart.
            if (!instrument.LockHolder().isEmpty() || !instrument.ControlHolder().isEmpty()) {
                return {QStringLiteral("OtherUser")};
            }
            return {};
        case 4:
            switch (StatusLampState(instrument, lamp)) {
                case LampState::NotAnswering:
                    return {QStringLiteral("NotAnswering")};
                case LampState::Connected:
                    return {instrument.StatusColourName()};
                case LampState::OldFirmware:
                    // Two icons: the status colour as for a current instrument, followed by the
                    // firmware mark.
                    return {instrument.StatusColourName(), QStringLiteral("OldFirmware")};
                case LampState::Lost:
                    return {QStringLiteral("Lost")};
                case LampState::Rebooting:
                    return {QStringLiteral("Rebooting")};
                case LampState::Disconnected:
                    return {QStringLiteral("Disconnected")};
                case LampState::None:
                    break;
            }
            return {};
        case 5:
            if (!connected) {
                return {};
            }
            return {instrument.TestRunning() ? QStringLiteral("Green") : QStringLiteral("Unknown")};
        default:
            return {};
    }
}

// Columns 1 to 5 consist of icons only and have no text.
QString CellText(const CInstrument& instrument, int column, int remoteGuis) {
    switch (column) {
        case 0:
            // A single remote GUI is shown by the icon alone; the number appears from two on.
            return remoteGuis > 1 ? QString::number(remoteGuis) : QString();
        case 6:
            return instrument.Name();
        case 7:
            return instrument.Location();
        case 8:
            return instrument.Version();
        case 9:
            return instrument.UseIpAddress() != 0 ? instrument.IpAddress() : instrument.Host();
        case 10:
            // Left empty while a session is shown, since the time belongs to an instrument that is
            // no longer connected.
            return session::SessionShown(instrument) ? QString() : instrument.LastConnected();
        default:
            return {};
    }
}

// Orders texts the way people read them: runs of digits count as numbers and letter case is
// ignored. "Unit 9" comes before "unit 10", because the letters match and 9 has fewer digits than
// 10. Only the sign of the result has a meaning, as some branches return whatever the Qt
// comparison gives.
int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // Both sides must be at a digit; a digit against a letter is compared as a character
        // below.
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit()) {
                ++endA;
            }
            while (endB < b.size() && b.at(endB).isDigit()) {
                ++endB;
            }
            // Leading zeros aside, the longer run is the larger number.
            QStringView digitsA = QStringView(a).mid(i, endA - i);
            QStringView digitsB = QStringView(b).mid(j, endB - j);
            // One digit is always kept, so "000" becomes "0" and equals a plain "0".
            while (digitsA.size() > 1 && digitsA.front() == QLatin1Char('0')) {
                digitsA = digitsA.mid(1);
            }
            while (digitsB.size() > 1 && digitsB.front() == QLatin1Char('0')) {
                digitsB = digitsB.mid(1);
            }
            // The numbers are never converted, so a run of any length is compared without
            // overflow. Once the lengths are equal, comparing the digits as text gives the numeric
            // order.
            if (digitsA.size() != digitsB.size()) {
                return digitsA.size() < digitsB.size() ? -1 : 1;
            }
            const int order = digitsA.compare(digitsB);
            if (order != 0) {
                return order;
            }
            // Each side skips its own run, as equal numbers can differ in length: "007" moves on
            // by three characters and "7" by one.
            i = endA;
            j = endB;
            continue;
        }
        const QChar x = a.at(i).toCaseFolded();
        const QChar y = b.at(j).toCaseFolded();
        if (x != y) {
            return x < y ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // The loop ended because at least one text is used up. If the other still has characters it
    // sorts after, so "Lab" comes before "Lab 2".
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    // Equal when read: the exact texts still decide, so the order is total.
    return a.compare(b);
}

// Takes characters off the end until the rest fits together with the dots. When not even the dots
// fit, they are returned alone and can be wider than the width asked for.
QString ElideWithDots(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString dots = QStringLiteral("...");
    QString cut = text;
    // Text and dots are measured as one string, because with kerning their widths need not simply
    // add up.
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + dots) > width) {
        cut.chop(1);
    }
    return cut + dots;
}

}  // namespace shell
