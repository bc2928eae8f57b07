#pragma once

// The instrument list file "\M318V_QVM_history.txt": one instrument per line in table order,
// as ToRecord writes it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "session/instrument.h"

namespace instrument_list {

inline constexpr const char* kFileName = "\\M318V_QVM_history.txt";

// Applies the pieces of one line to an instrument with its defaults; a piece without exactly
// one "=", or with an unknown key, is ignored.
void ApplyRecord(const QString& line, CInstrument& instrument);

// The lines of the file's bytes (CR LF or LF); a final line end does not start another line.
QStringList SplitLines(const QByteArray& bytes);

// One new instrument per line, in file order; none when the file cannot be read.
std::vector<std::unique_ptr<CInstrument>> Read(const QString& path, const CSessionContext& context);

// The file's content for these instruments.
QByteArray Format(const std::vector<const CInstrument*>& instruments);

// Replaces the file as a whole; false when it cannot be written (nothing is reported).
bool Write(const QString& path, const std::vector<const CInstrument*>& instruments);

}  // namespace instrument_list
