#pragma once

// The texts of the Instrument Manager list: cell tooltips, the status summary in words, and
// texts cut with "..." to fit their cell.

#include <QString>
#include <QStringList>

class CInstrument;
class QFontMetrics;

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
qint32 ChannelsShown(const CInstrument& instrument);

// The channels of the instrument's notification choice, as icon names in drawing order; none
// while no measurement runs, for an instrument not fully compatible, or for the choice "None".
QStringList NotifyIconNames(const CInstrument& instrument, bool emailVerified);

// The tooltip of one cell; empty for a disconnected instrument and for cells without one.
QString CellToolTip(const CInstrument& instrument, int column, int remoteGuis);

// The icon names of a cell, in drawing order (columns 0 to 5).
QStringList CellIconNames(const CInstrument& instrument, int column, int remoteGuis,
                          bool emailVerified);

// The text of a cell (columns 6 to 10, and the count beside the remote GUI icon).
QString CellText(const CInstrument& instrument, int column, int remoteGuis);

// The text as it fits into width pixels: whole, or cut and ended with "...".
QString ElideWithDots(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace shell
