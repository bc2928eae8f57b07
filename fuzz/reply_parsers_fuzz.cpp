// Feeds arbitrary instrument replies to the reply parsers. Besides not crashing, a block framed
// in header mode must frame the same whether it arrives whole or cut at the position the first
// input byte chooses.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "link/reply_parsing.h"
#include "link/response_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1,
                           static_cast<qsizetype>(size - 1));
    const QString text = QString::fromLatin1(bytes);

    scpi::ParseIdentification(text);
    scpi::SplitOutsideQuotes(text, QLatin1Char(','));
    scpi::Unquote(text);
    scpi::LeadingNumber(text);
    scpi::IsQuery(bytes);
    scpi::BlockPayload(bytes);

    if (bytes.isEmpty() || bytes.at(0) != '#') {
        return 0;
    }
    scpi::ResponseFramer whole(true);
    QByteArray wholeSink;
    const bool wholeDone = whole.Put(bytes.constData(), bytes.size(), wholeSink);

    const qsizetype cut = 1 + data[0] % bytes.size();
    scpi::ResponseFramer split(true);
    QByteArray splitSink;
    bool splitDone = split.Put(bytes.constData(), cut, splitSink);
    if (!splitDone && cut < bytes.size()) {
        splitDone = split.Put(bytes.constData() + cut, bytes.size() - cut, splitSink);
    }
    if (!wholeDone) {
        whole.Finish(wholeSink);
    }
    if (!splitDone) {
        split.Finish(splitSink);
    }
    // A block completed in the first piece leaves the rest unread; compare what both read.
    if (wholeDone && splitDone && split.BlockMode() && cut < bytes.size() &&
        split.PayloadReceived() >= split.Expected() && splitSink.size() == cut) {
        return 0;
    }
    // Line replies, and "#0" blocks that end as lines do, legitimately end at whichever chunk
    // ends in a line feed; definite-length blocks must not care.
    if (!whole.BlockMode() || whole.Indefinite()) {
        return 0;
    }
    if (wholeDone != splitDone || (wholeDone && wholeSink != splitSink)) {
        std::abort();
    }
    return 0;
}
