#pragma once

// The texts of the Instrument Manager list: cell tooltips, the status summary in words, and
// texts cut with "..." to fit their cell.

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace session {
class CInstrument;
}

class QFontMetrics;

#include "link/link_health.h"
#include "session/instrument_state.h"

namespace shell {

inline constexpr int kColumnCount = 11;

// Titles, initial and minimum widths of the 11 columns, in order.
QString ColumnTitle(int column);
int ColumnInitialWidth(int column);
int ColumnMinimumWidth(int column);

// "Loss of signal, Frame loss", "No trouble"; empty while no summary has been read.
QString StatusSummaryText(const QString& summary);

// Whether this PC has verified that it can send e-mail ("EmailTested").
bool EmailVerified();

// The channels the instrument notifies through: under specific events the union of its events'
// channels, otherwise those of its choice.
qint32 ChannelsShown(const session::CInstrument& instrument);

// The channels of the instrument's notification choice, as icon names in drawing order; none
// while no measurement runs, for an instrument not fully compatible, or for the choice "None".
QStringList NotifyIconNames(const session::CInstrument& instrument, bool emailVerified);

// What the status lamp says of an instrument: the core's state, read with the fleet's context
// once per repaint.
using LampState = session::InstrumentState;
using LampContext = session::InstrumentStateContext;
LampContext ReadLampContext(int statusPeriodSeconds);
LampState StatusLampState(const session::CInstrument& instrument, const LampContext& lamp);
// The text beside the status lamp: the minutes left of automatic reconnection ("58m") while
// lost; empty otherwise.
QString StatusLampText(const session::CInstrument& instrument, const LampContext& lamp);
// Most urgent first, for sorting the status column.
int StatusLampRank(const session::CInstrument& instrument, const LampContext& lamp);

// "connected 75/100 · red 6 · lost 12", with " · not answering 2" while any is late.
QString FleetSummaryText(const QList<session::CInstrument*>& instruments, const LampContext& lamp);

// The tooltip of one cell; for a disconnected instrument only the status lamp has one.
// The link's figures as the status lamp's tip adds them: the round trips of the last
// transactions, time-outs, failed replies, losses; empty before the first transaction.
QString LinkHealthText(const scpi::LinkHealthFigures& figures);

QString CellToolTip(const session::CInstrument& instrument, int column, int remoteGuis,
                    const LampContext& lamp = LampContext());

// The icon names of a cell, in drawing order (columns 0 to 5).
QStringList CellIconNames(const session::CInstrument& instrument, int column, int remoteGuis,
                          bool emailVerified, const LampContext& lamp = LampContext());

// How one instrument's connect went when several were connected at once.
struct ConnectOutcome {
    QString name;
    bool connected = false;
    bool upgradeRequired = false;
    QStringList messages;  // the texts its message boxes would have shown
};

// The one box at the end of connecting several instruments; empty when every instrument
// connected with nothing to say.
QString ConnectSummaryText(const std::vector<ConnectOutcome>& outcomes);

// The text of a cell (columns 6 to 10, and the count beside the remote GUI icon).
QString CellText(const session::CInstrument& instrument, int column, int remoteGuis);

// Texts compared as an operator reads them: letter case aside, and runs of digits by their
// value, so "Lab 9" comes before "lab 10". Negative, zero or positive.
int NaturalCompare(const QString& a, const QString& b);

// The text as it fits into width pixels: whole, or cut and ended with "...".
QString ElideWithDots(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace shell
