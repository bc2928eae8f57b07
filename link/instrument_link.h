#pragma once

// The command channel of one instrument connection: catalogued commands with their replies and
// the error-queue check, and free-text queries. All calls run on the thread that owns the link.
//
// A blocking call keeps the event loop running, so a handler may re-enter the link while a
// transaction waits: the lock is recursive and the transport refuses the nested socket call.
// The owner must not destroy a link while IsBusy() (use deleteLater-style deferral instead).

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

#include "link/link_owner.h"
#include "link/link_reply.h"
#include "link/scpi_socket.h"

namespace scpi {

class CInstrumentLink {
public:
    explicit CInstrumentLink(ALinkOwner& owner);
    ~CInstrumentLink();

    CInstrumentLink(const CInstrumentLink&) = delete;
    CInstrumentLink& operator=(const CInstrumentLink&) = delete;

    bool Connect(const QString& host, quint16 port);
    bool Disconnect();

    // One catalogued transaction and what its reply said; not ok for ids that cannot be sent,
    // failed sends, unparseable replies and, with error checking on, an error in the
    // instrument's queue.
    LinkReply Transact(int id, const QString& argument = QString());
    // Transact for a caller that needs only whether it succeeded.
    bool Execute(int id, const QString& argument = QString());
    // Sends the text as it stands (the caller adds the line feed); reads a reply when the text
    // is a query. True only for a whole reply; what arrived of a reply that did not end is in
    // reply all the same.
    bool SendRaw(const QByteArray& text, QByteArray& reply);
    bool SendRaw(const QString& text, QString& reply);

    quint32 Read(QByteArray& sink);

    void SetCheckErrors(bool check);
    void SetHeaderMode(int mode);
    bool CheckErrors() const { return checkErrors_; }

    CScpiSocket& Transport() { return transport_; }
    const CScpiSocket& Transport() const { return transport_; }
    bool IsBusy() const { return transport_.IsBusy(); }

private:
    bool ErrorQueueIsEmpty();

    // Keeps one command transaction on the transport at a time; re-entrant, because a blocking
    // socket call runs a nested event loop in which the same thread may start another.
    mutable QRecursiveMutex lock_;
    CScpiSocket transport_;
    ALinkOwner& owner_;
    bool checkErrors_ = true;
};

}  // namespace scpi
