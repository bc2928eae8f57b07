// Feeds arbitrary instrument list files to the list reader. Besides not crashing: every
// instrument it makes has a name and an address, no two share a name, every other non-blank line
// is kept with a message saying why, and writing the list keeps every kept line.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "session/instrument_list_file.h"

namespace instrument_list = session::instrument_list;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const session::CSessionContext context;
    instrument_list::Refusals refusals;
    const auto instruments = instrument_list::ReadText(bytes, context, &refusals);

    qsizetype nonBlank = 0;
    for (const QString& line : instrument_list::SplitLines(bytes)) {
        if (!line.trimmed().isEmpty()) {
            ++nonBlank;
        }
    }
    if (static_cast<qsizetype>(instruments.size()) + refusals.keptLines.size() != nonBlank ||
        refusals.messages.size() != refusals.keptLines.size()) {
        std::abort();
    }
    QStringList names;
    std::vector<const session::CInstrument*> list;
    for (const auto& instrument : instruments) {
        const QString address =
            instrument->UseIpAddress() != 0 ? instrument->IpAddress() : instrument->Host();
        if (instrument->Name().isEmpty() || address.isEmpty() ||
            names.contains(instrument->Name(), Qt::CaseInsensitive)) {
            std::abort();
        }
        names.append(instrument->Name());
        list.push_back(instrument.get());
    }
    // A kept line comes back as it stood, but for a carriage return at its end, which the
    // line end written after it absorbs.
    QStringList kept = refusals.keptLines;
    for (QString& line : kept) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    const QStringList written =
        instrument_list::SplitLines(instrument_list::Format(list, refusals.keptLines));
    if (written.mid(static_cast<qsizetype>(list.size())) != kept) {
        std::abort();
    }
    return 0;
}
