#pragma once

// The command channel of one instrument connection: catalogued commands with their replies and
// the error-queue check, and free-text queries. All calls run on the thread that owns the link;
// every call that waits is a coroutine.
//
// One transaction at a time: a call started while another of the same link is in progress fails
// at once without writing a byte. The owner must not destroy a link while IsBusy(): it cancels
// the pending wait (CancelWait) and lets the call end first.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <span>

#include "link/link_owner.h"
#include "link/link_reply.h"
#include "link/scpi_socket.h"

namespace scpi {

class CInstrumentLink {
public:
    // Whether a transaction checks the instrument's error queue after its command; Default takes
    // the link's CheckErrors().
    enum class ErrorCheck { Default, On, Off };

    explicit CInstrumentLink(ALinkOwner& owner);
    ~CInstrumentLink();

    CInstrumentLink(const CInstrumentLink&) = delete;
    CInstrumentLink& operator=(const CInstrumentLink&) = delete;

    QCoro::Task<bool> Connect(QString host, quint16 port);
    // Closes the connection without waiting.
    bool Disconnect();

    // One catalogued transaction and what its reply said; not ok for ids that cannot be sent,
    // failed sends, unparseable replies and, with error checking, an error in the instrument's
    // queue (error then says which).
    QCoro::Task<LinkReply> Transact(int id, QString argument = {},
                                    ErrorCheck check = ErrorCheck::Default);
    // Transact for a caller that needs only whether it succeeded.
    QCoro::Task<bool> Execute(int id, QString argument = {});

    // One command of a batch.
    struct Request {
        int id = 0;
        QString argument;
        ErrorCheck check = ErrorCheck::Default;
    };
    // The requests as one Transact after the other would send them, each with its error-queue
    // check, but written back to back and their replies read in order: the same wire text, one
    // round trip. replies[i] (as many as requests) gets what Transact gives for requests[i]. A
    // reply that fails, does not parse, or whose check brings no error-queue entry, leaves the
    // replies after it unmatched: their commands fail, and the next transaction first waits for
    // those replies and drops them. A batch with a command that reads no reply, or a reply
    // that does not tell its own end, runs one transaction at a time. Both spans must outlive
    // the call: the caller awaits it at once.
    QCoro::Task<> TransactBatch(std::span<const Request> requests, std::span<LinkReply> replies);
    // Sends the text as it stands (the caller adds the line feed); reads a reply when the text
    // is a query. Ok only for a whole reply; what arrived of a reply that did not end is in the
    // reply all the same. No error-queue check.
    QCoro::Task<RawReply> SendRaw(QByteArray text);
    // The same in the wire's text encoding.
    QCoro::Task<RawReply> SendRaw(QString text);

    // The error-queue check of transactions that ask for the Default.
    void SetCheckErrors(bool check) { checkErrors_ = check; }
    bool CheckErrors() const { return checkErrors_; }
    void SetHeaderMode(int mode) { transport_.SetHeaderMode(mode); }

    CScpiSocket& Transport() { return transport_; }
    const CScpiSocket& Transport() const { return transport_; }
    // A transaction of this link is in progress, or a wait of its connection.
    bool IsBusy() const { return inTransaction_ || transport_.IsBusy(); }
    // The pending wait of this link ends at once as stopped, and so does its transaction.
    void CancelWait() { transport_.CancelWait(); }

private:
    struct Check {
        bool empty = false;
        bool timedOut = false;
        QString error;
    };
    // Reads the instrument's error queue once.
    QCoro::Task<Check> CheckErrorQueue();
    // What an error-queue reply says of the command before it.
    Check JudgeCheck(const RawReply& reply) const;
    bool Checked(ErrorCheck check) const {
        return check == ErrorCheck::Default ? checkErrors_ : check == ErrorCheck::On;
    }
    struct Exchanged {
        RawReply raw;
        bool blockCut = false;
    };
    // Makes sure nothing stale is taken for the reply, sends, and for a query reads the reply:
    // the shared part of every transaction.
    QCoro::Task<Exchanged> Exchange(QByteArray text, bool expectsReply, qint64 blockLimit,
                                    ReplyFraming framing);
    // Makes sure nothing stale is taken for the next reply; the error text when it cannot.
    QCoro::Task<QString> EnsureInStep();
    // Reads the next reply of a batch into raw.
    QCoro::Task<> ReadNext(RawReply& raw, ReplyFraming framing);
    // Transact once the transaction is marked.
    QCoro::Task<LinkReply> TransactMarked(int id, QString argument, ErrorCheck check);
    // Why the last send or read of the transport failed.
    void NoteFailure(RawReply& reply, bool sent) const;

    CScpiSocket transport_;
    ALinkOwner& owner_;
    bool checkErrors_ = true;
    bool inTransaction_ = false;
};

}  // namespace scpi
