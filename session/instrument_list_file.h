#pragma once

// The instrument list file "\M318V_QVM_history.txt": one instrument per line in table order,
// as ToRecord writes it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "session/instrument.h"

namespace session {

namespace instrument_list {

inline constexpr const char* kFileName = "\\M318V_QVM_history.txt";

// Applies the pieces of one line to an instrument with its defaults; a piece without exactly
// one "=", or with an unknown key, is ignored.
void ApplyRecord(const QString& line, CInstrument& instrument);

// The lines of the file's bytes (CR LF or LF); a final line end does not start another line.
QStringList SplitLines(const QByteArray& bytes);

// The lines of a list that were not made into instruments: kept as they stand, so that a later
// write of the list keeps them for the operator to mend, with one message each saying why.
struct Refusals {
    QStringList keptLines;
    QStringList messages;
};

// One new instrument per line, in file order; none when the file cannot be read. A line without a
// name, without an address to connect to, or with a name already taken (in takenNames or on an
// earlier line, compared without regard to case) makes no instrument; it goes to refusals. Blank
// lines are passed over.
std::vector<std::unique_ptr<CInstrument>> Read(const QString& path, const CSessionContext& context,
                                               Refusals* refusals = nullptr,
                                               const QStringList& takenNames = {});
std::vector<std::unique_ptr<CInstrument>> ReadText(const QByteArray& bytes,
                                                   const CSessionContext& context,
                                                   Refusals* refusals = nullptr,
                                                   const QStringList& takenNames = {});

// The file's content for these instruments, then the kept lines.
QByteArray Format(const std::vector<const CInstrument*>& instruments,
                  const QStringList& keptLines = {});

// Replaces the file as a whole; false when it cannot be written (nothing is reported).
bool Write(const QString& path, const std::vector<const CInstrument*>& instruments,
           const QStringList& keptLines = {});

}  // namespace instrument_list

}  // namespace session
