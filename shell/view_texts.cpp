/*
 * Turns the state of one instrument into what its row of the list shows: a tooltip, icon names and
 * a text for each cell. CellToolTip, CellIconNames and CellText each switch on the column number,
 * and these numbers are the positions in kColumns. For the notification column both the icons and
 * the tooltip take their channels from ChannelsShown, so the two start from the same set. Nothing
 * is kept between calls; each answer is worked out from the instrument and the arguments passed
 * in.
 */
#include "shell/view_texts.h"

#include <QFontMetrics>
#include <array>

#include "monitoring/mail_sender.h"
#include "monitoring/measurement_follower.h"
#include "platform/local_time.h"
#include "session/instrument.h"

namespace shell {

namespace {

// Widths are in pixels, with the minimum not above the initial one. The title is read as Latin-1.
struct ColumnDef {
    const char* title;
    int initialWidth;
    int minimumWidth;
};

// The position of a row is its column number, so moving one means changing the case labels in the
// three cell functions as well. A row left out would still compile and leave the last column with
// no title and zero widths, while one too many is a compile error.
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

// Must be asked before indexing kColumns, since the array's operator[] does not check its range.
bool ValidColumn(int column) {
    return column >= 0 && column < kColumnCount;
}

bool ShowsUploadIcon(const CInstrument& instrument) {
    return instrument.LogUpload() && instrument.FullyCompatible() != 0 &&
           instrument.TestRunning() && instrument.AutoLoggingOn();
}

// The connection is not tested here. CellToolTip tests it before its switch, while NotifyIconNames
// relies on this condition alone.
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
    // Outside specific events, a channel other than e-mail gets the pager address.
    if (instrument.NotifyMode() != notify_mode::kSpecific) {
        return channel == notify_channel::kEmail ? instrument.NotifyEmailAddress()
                                                 : instrument.NotifyPagerAddress();
    }
    // Stays empty when there is no measurement follower to ask, which gives an empty text.
    QStringList recipients;
    if (const CMeasurementFollower* follower = FollowerOf(instrument)) {
        for (const auto& event : follower->Criteria().userEvents) {
            if ((event->Channels() & channel) == 0) {
                continue;
            }
            const QString text = channel == notify_channel::kEmail ? event->EmailRecipients()
                                                                   : event->PagerRecipients();
            // Duplicates are found by comparing an event's whole recipient text, not single
            // addresses: events with "a; b", "b" and "b" give "a; b; b".
            if (!text.isEmpty() && !recipients.contains(text)) {
                recipients.append(text);
            }
        }
    }
    return recipients.join(QStringLiteral("; "));
}

}  // namespace

QString ColumnTitle(int column) {
    return ValidColumn(column) ? QString::fromLatin1(kColumns[column].title) : QString();
}

int ColumnInitialWidth(int column) {
    return ValidColumn(column) ? kColumns[column].initialWidth : 0;
}

int ColumnMinimumWidth(int column) {
    return ValidColumn(column) ? kColumns[column].minimumWidth : 0;
}

// The summary is a decimal number whose bits are the troubles. "6" has bits 0x0002 and 0x0004 set
// and gives "Loss of signal, Frame loss"; "24576" is 0x2000 plus 0x4000 and gives "Pattern sync
// loss, Errors".
QString StatusSummaryText(const QString& summary) {
    if (summary.trimmed().isEmpty()) {
        return {};
    }
    bool ok = false;
    const qint64 bits = summary.trimmed().toLongLong(&ok);
    // Text that is not a decimal number, or is too large for 64 bits, counts as no summary rather
    // than as "No trouble".
    if (!ok) {
        return {};
    }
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
    // Bits outside the table are ignored, so "8" reads "No trouble" just as "0" does.
    return parts.isEmpty() ? QStringLiteral("No trouble") : parts.join(QStringLiteral(", "));
}

bool EmailVerified() {
    // The same test as the mail sender's, so the icons never promise mail that is dropped.
    return CMailSender::EmailVerified();
}

qint32 ChannelsShown(const CInstrument& instrument) {
    const CMeasurementFollower* follower = FollowerOf(instrument);
    // Without a measurement follower there are no events to collect channels from, so specific
    // events show none, while the other modes fall back on the instrument's own choice.
    if (follower == nullptr) {
        return instrument.NotifyMode() == notify_mode::kSpecific ? 0 : instrument.NotifyTypes();
    }
    return follower->Criteria().ChannelsShown(instrument.NotifyMode(), instrument.NotifyTypes());
}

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
    // Text messages depend on verified e-mail just as e-mail does. With all four channels chosen
    // and e-mail not verified, only NotifyWindow and NotifyAudio remain.
    if ((types & notify_channel::kText) != 0 && emailVerified) {
        names.append(QStringLiteral("NotifyText"));
    }
    if ((types & notify_channel::kAudio) != 0) {
        names.append(QStringLiteral("NotifyAudio"));
    }
    return names;
}

QString CellToolTip(const CInstrument& instrument, int column, int remoteGuis) {
    // Tested before the switch so that it holds for every column, including the remote GUI count,
    // whose icon does not depend on the connection.
    if (!instrument.Connected()) {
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
            // Zero means there is no upload time to show, so the second line is left out.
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
                    // With no measurement to name, the sentence would have no subject, so the
                    // whole tooltip is dropped, channels included.
                    if (measurements.isEmpty()) {
                        return {};
                    }
                    // The verb follows the count: one measurement A gives "Notify when A occurs
                    // using:", while A and B give "Notify when A,B occur using:".
                    text = QStringLiteral("Notify when ") + measurements.join(QLatin1Char(',')) +
                           (measurements.size() == 1 ? QStringLiteral(" occurs using:")
                                                     : QStringLiteral(" occur using:"));
                    break;
                }
                default:
                    return {};
            }
            const qint32 types = ChannelsShown(instrument);
            if ((types & notify_channel::kWindow) != 0) {
                text += QStringLiteral("\r\n   Popup window");
            }
            // Depends on the chosen channels alone; whether e-mail is verified is not passed to
            // this function and only affects the icons.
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
        case 3:
            // The order decides which text wins: this user's lock, this user's control, another's
            // lock, another's control. A lock is thus reported ahead of plain control by the same
            // holder.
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
        case 4:
            return StatusSummaryText(instrument.StatusSummary());
        case 5:
            return instrument.TestRunning() ? QStringLiteral("Measurement running")
                                            : QStringLiteral("Measurement not running");
        default:
            return {};
    }
}

QStringList CellIconNames(const CInstrument& instrument, int column, int remoteGuis,
                          bool emailVerified) {
    const bool connected = instrument.Connected();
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
            // Stricter than the tooltip, which needs only the connection: an instrument that is
            // not fully compatible gets no control icon.
            if (!connected || !compatible) {
                return {};
            }
            if (instrument.LockedByMe()) {
                return {QStringLiteral("Locked")};
            }
            if (instrument.ControlledByMe()) {
                return {QStringLiteral("Tick")};
            }
            // Another user's lock and another user's control share one icon; the tooltip tells
            // them apart.
            if (!instrument.LockHolder().isEmpty() || !instrument.ControlHolder().isEmpty()) {
                return {QStringLiteral("OtherUser")};
            }
            return {};
        case 4:
            // An instrument this user controls keeps its status lamp even while disconnected, so a
            // lost connection can still be shown by the lamp's look.
            if (connected || instrument.ControlledByMe()) {
                return {instrument.StatusColourName()};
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

QString CellText(const CInstrument& instrument, int column, int remoteGuis) {
    switch (column) {
        case 0:
            // The count appears from two upwards; a single remote GUI is shown by its icon alone.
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
            // Blank while connected, so the column is filled only for instruments that are
            // disconnected now.
            return instrument.Connected() ? QString() : instrument.LastConnected();
        default:
            return {};
    }
}

// Cuts from the end, one character at a time, until the rest fits together with the dots. If every
// character were 10 pixels wide, "Instrument" in 70 pixels would become "Inst...".
QString ElideWithDots(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString dots = QStringLiteral("...");
    QString cut = text;
    // The empty test ends the loop in a very narrow cell; the result is then the dots alone, even
    // if they are wider than the cell.
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + dots) > width) {
        cut.chop(1);
    }
    return cut + dots;
}

}  // namespace shell
