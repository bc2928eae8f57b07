#pragma once

// Reads one reply into memory and stores what it means in the link's owner. One reader per
// reply kind; the catalogue's kind chooses it.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "link/link_owner.h"

class CInstrumentLink;

class CResponseReader {
public:
    CResponseReader(CInstrumentLink& link, ALinkOwner& owner) : link_(link), owner_(owner) {}
    virtual ~CResponseReader() = default;

    CResponseReader(const CResponseReader&) = delete;
    CResponseReader& operator=(const CResponseReader&) = delete;

    virtual bool Process() = 0;

    // The reader for a kind, or nothing for kinds without one (1002, 1004, 1005, 1009). A
    // reader fails when no whole reply arrived or the reply does not parse for its kind; it then
    // stores nothing, so a silent or garbled instrument never reads as a state.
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
