#pragma once

// Pure functions over the measurement record session replies: splitting, the choice of the
// session to follow, and which values of a data reply changed.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace monitoring {

namespace mrs {

// Splits at commas outside single or double quotes; pieces trimmed, empty pieces dropped, quotes
// kept in the pieces.
QStringList SplitReply(const QString& text);

// Removes one outer pair of equal quotes (double or single) from a text of two or more characters.
QString StripQuotes(const QString& text);

// The session to follow from a catalogue reply: "LATEST" when listed, else the name (quotes
// stripped) of the session with the latest start; empty when none qualifies.
QString ChooseSession(const QString& catalogueReply);

// 1-based positions of the changed values in a list of value texts (value 1 belongs to the
// block's first record). On the first read of a run value 1 counts when it is not "0"; otherwise
// the first value repeats the last one of the previous block and counts only when that record's
// text is no longer what the previous block read (previous; null: not known).
std::vector<int> ChangedValues(const QStringList& values, bool firstRead,
                               const QString* previous = nullptr);

// The time given to value j (1-based) of a block starting at record blockStart.
inline qint64 RecordTime(qint64 blockStart, int j) {
    return blockStart + j + 1;
}

// The quoted signal standard for the type query: "\"SDH\"" when the instrument gave none.
QString QuotedStandard(const QString& signalStandard);

// The data query's argument for records from..to of one definition.
QString DataArgument(const QString& session, const QString& definition, qint64 from, qint64 to);

}  // namespace mrs

}  // namespace monitoring
