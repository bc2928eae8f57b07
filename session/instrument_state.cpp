/*
 * Derives the one state the operator is shown from an instrument's own flags and times plus a
 * context of settings and time. StateOf takes the first condition that holds, so the order of its
 * checks decides which state wins when several apply. The waiting time and age of the status feed
 * that decision and can also be asked for alone. Nothing is kept between calls, so a caller reads
 * the context once and passes it to each of them.
 */
#include "session/instrument_state.h"

#include "link/reply_parsing.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "session/instrument.h"

namespace session {

namespace {

// With a time set in the context, calls sharing it judge the same moment; with 0 the clock is read
// anew on each call.
qint64 Now(const InstrumentStateContext& context) {
    return context.now != 0 ? context.now : platform::NowSeconds();
}

}  // namespace

InstrumentStateContext ReadInstrumentStateContext(int statusPeriodSeconds) {
    const platform::SettingsStore store;
    InstrumentStateContext context;
    context.statusPeriodSeconds = statusPeriodSeconds;
    context.statusPolled = !store.Flag(platform::setting::kNoLeds);
    // The same reading as the reconnection's own, so the minutes shown are the minutes tried.
    const QString flag = store.Text(platform::setting::kReconnectLan);
    // Only a leading N or n turns reconnection off; an empty text leaves it on.
    context.reconnectEnabled =
        !(flag.startsWith(QLatin1Char('N')) || flag.startsWith(QLatin1Char('n')));
    context.reconnectMinutes =
        qAbs(scpi::LeadingNumber(store.Text(platform::setting::kReconLanTime)));
    return context;
}

qint64 StatusWaitSeconds(const CInstrument& instrument, const InstrumentStateContext& context) {
    const qint64 asked = instrument.StatusAskedAt();
    // The clamp keeps a time earlier than the request from giving a negative wait.
    return asked > 0 ? qMax<qint64>(0, Now(context) - asked) : 0;
}

qint64 StatusAgeSeconds(const CInstrument& instrument, const InstrumentStateContext& context) {
    const qint64 answered = instrument.StatusAnsweredAt();
    if (!instrument.Connected() || answered <= 0) {
        return 0;
    }
    return qMax<qint64>(0, Now(context) - answered);
}

bool SessionShown(const CInstrument& instrument) {
    return instrument.Connected() && instrument.Background() == 0;
}

InstrumentState StateOf(const CInstrument& instrument, const InstrumentStateContext& context) {
    // A lost instrument stays lost while a reconnection attempt has its link up but is not done:
    // the attempt may still fail, and the loss must not leave the lamp and the counts meanwhile.
    if (instrument.Background() != 0) {
        return InstrumentState::Lost;
    }
    if (instrument.Connected()) {
        // A stale status is not trusted whatever the cause: a silent, dripping or busy link.
        if (StatusWaitSeconds(instrument, context) > context.statusPeriodSeconds ||
            (context.statusPolled && StatusAgeSeconds(instrument, context) >
                                         context.statusPeriodSeconds + kStatusAgeMarginSeconds)) {
            // With a period of 5 and the margin of 5, a wait of 6 seconds or an age of 11 leads
            // here, while 5 and 10 do not.
            return InstrumentState::NotAnswering;
        }
        return instrument.FullyCompatible() == 0 ? InstrumentState::OldFirmware
                                                 : InstrumentState::Connected;
    }
    // Reached only without a connection, so a fatal error on a live link does not show as
    // rebooting.
    if (instrument.FatalError() != 0) {
        return InstrumentState::Rebooting;
    }
    if (instrument.LastConnected() != QStringLiteral("Never")) {
        return InstrumentState::Disconnected;
    }
    return InstrumentState::None;
}

QString StateName(InstrumentState state) {
    switch (state) {
        case InstrumentState::None:
            return {};
        case InstrumentState::Connected:
            return QStringLiteral("connected");
        case InstrumentState::NotAnswering:
            return QStringLiteral("not answering");
        case InstrumentState::OldFirmware:
            return QStringLiteral("old firmware");
        case InstrumentState::Lost:
            return QStringLiteral("lost");
        case InstrumentState::Rebooting:
            return QStringLiteral("rebooting");
        case InstrumentState::Disconnected:
            return QStringLiteral("disconnected");
    }
    return {};
}

qint64 ReconnectMinutesLeft(const CInstrument& instrument, const InstrumentStateContext& context) {
    const qint64 left = context.reconnectMinutes * 60 - (Now(context) - instrument.LostAt());
    // Adding 59 rounds up: 60 minutes allowed and 90 seconds gone leave 3510 seconds, shown as 59
    // minutes.
    return left <= 0 ? 0 : (left + 59) / 60;
}

}  // namespace session
