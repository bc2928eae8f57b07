#pragma once

// Gives back what one whole reply means; file blocks go to the link's owner to be written. One
// reader per reply kind; the catalogue's kind chooses it. Readers only parse: the link reads the
// reply and hands it over.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "link/link_owner.h"
#include "link/link_reply.h"
#include "link/response_framer.h"

namespace scpi {

// One reply as the link read it.
struct ReadReply {
    QByteArray data;
    // A whole reply arrived (silence past the time-out, a closed connection, a reply past its
    // limit or deadline leave it false).
    bool complete = false;
    // The block read was stopped or ended before its announced length.
    bool blockCut = false;
};

class CResponseReader {
public:
    explicit CResponseReader(ALinkOwner& owner) : owner_(owner) {}
    virtual ~CResponseReader() = default;

    CResponseReader(const CResponseReader&) = delete;
    CResponseReader& operator=(const CResponseReader&) = delete;

    // What the reply said; nothing when no whole reply arrived or it does not parse for its
    // kind, so a silent or garbled instrument never reads as a state.
    virtual std::optional<ReplyValue> Process(const ReadReply& read) = 0;
    // Whether the link reads a reply for the reader at all (control commands answer nothing).
    virtual bool ReadsReply() const { return true; }

    // The reader for a kind, or nothing for kinds without one (1002, 1004, 1005, 1009).
    static std::unique_ptr<CResponseReader> Create(int kind, ALinkOwner& owner);

    // The longest reply of a kind: blocks of files may be large, every other reply is a line.
    static qint64 BlockLimit(int kind);

    // Where a reply of a kind ends when it is no block: one-line kinds at their first line feed,
    // the measurement record lists past line feeds that follow a comma while their count asks
    // for more, and kinds whose text may hold line feeds without telling its end (the logging
    // catalogue, the fatal error log) at a chunk that ends in a line feed.
    static ReplyFraming Framing(int kind);
    // The framing of the error-queue reply.
    static ReplyFraming ErrorQueueFraming() { return {ReplyEnd::Line, 1}; }

protected:
    // The reply as text; nothing when no whole reply arrived.
    static std::optional<QString> Text(const ReadReply& read);

    ALinkOwner& Owner() { return owner_; }

private:
    ALinkOwner& owner_;
};

}  // namespace scpi
