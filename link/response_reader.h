#pragma once

// Reads one reply into memory and gives back what it means; file blocks go to the link's owner
// to be written. One reader per reply kind; the catalogue's kind chooses it.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "link/link_owner.h"
#include "link/link_reply.h"

namespace scpi {

class CInstrumentLink;

class CResponseReader {
public:
    CResponseReader(CInstrumentLink& link, ALinkOwner& owner) : link_(link), owner_(owner) {}
    virtual ~CResponseReader() = default;

    CResponseReader(const CResponseReader&) = delete;
    CResponseReader& operator=(const CResponseReader&) = delete;

    // What the reply said; nothing when no whole reply arrived or it does not parse for its
    // kind, so a silent or garbled instrument never reads as a state.
    virtual std::optional<ReplyValue> Process() = 0;

    // The reader for a kind, or nothing for kinds without one (1002, 1004, 1005, 1009).
    static std::unique_ptr<CResponseReader> Create(int kind, CInstrumentLink& link,
                                                   ALinkOwner& owner);

    // The longest reply of a kind: blocks of files may be large, every other reply is a line.
    static qint64 BlockLimit(int kind);

    const QByteArray& Data() const { return data_; }
    qint32 Length() const { return length_; }

protected:
    // Reads one reply from the link into Data; false when no whole reply arrived (silence past
    // the time-out, a closed connection, a reply past its limit or deadline).
    bool Fill();
    // Appends the whole reply to text; 0 and text untouched when nothing arrived.
    qint32 ReadAll(QString& text) const;
    // Fill, then the reply as text; nothing when no whole reply arrived.
    std::optional<QString> FillText();
    // The block just read was stopped or ended before its announced length.
    bool BlockCut() const;

    ALinkOwner& Owner() { return owner_; }

private:
    CInstrumentLink& link_;
    ALinkOwner& owner_;
    QByteArray data_;
    qint32 length_ = 0;
};

}  // namespace scpi
