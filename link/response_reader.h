#pragma once

// Reads one reply into memory and stores what it means in the link's owner. One reader per
// reply kind; the catalogue's kind chooses it.

#include <QByteArray>
#include <QString>
#include <memory>

#include "link/link_owner.h"

class CInstrumentLink;

class CResponseReader {
public:
    CResponseReader(CInstrumentLink& link, ALinkOwner& owner) : link_(link), owner_(owner) {}
    virtual ~CResponseReader() = default;

    CResponseReader(const CResponseReader&) = delete;
    CResponseReader& operator=(const CResponseReader&) = delete;

    virtual bool Process() = 0;

    // The reader for a kind, or nothing for kinds without one (1002, 1004, 1005, 1009).
    static std::unique_ptr<CResponseReader> Create(int kind, CInstrumentLink& link,
                                                   ALinkOwner& owner);

    const QByteArray& Data() const { return data_; }
    qint32 Length() const { return length_; }

protected:
    // Reads one reply from the link into Data.
    void Fill();
    // Appends the whole reply to text; 0 and text untouched when nothing arrived.
    qint32 ReadAll(QString& text) const;
    // ReadAll, then flag = the leading digits are not 0.
    qint32 ReadFlag(bool& flag) const;
    // Fill, then the reply as text (empty when nothing arrived).
    QString FillText();
    // The block just read was stopped or ended before its announced length.
    bool BlockCut() const;

    ALinkOwner& Owner() { return owner_; }

private:
    CInstrumentLink& link_;
    ALinkOwner& owner_;
    QByteArray data_;
    qint32 length_ = 0;
};
