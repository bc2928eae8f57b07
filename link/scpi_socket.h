#pragma once

// The transport of one instrument connection: connect with a bounded number of attempts, send
// one command text, read one complete response (a line, or a definite-length block in header
// mode). It knows nothing of SCPI beyond that. Every call that waits is a coroutine; the
// caller awaits it at once.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

#include "link/link_health.h"
#include "link/response_framer.h"
#include "link/socket_log.h"

namespace scpi {

class CTimedSocket;

class CScpiSocket {
public:
    static constexpr quint16 kDefaultPort = 24789;
    static constexpr int kBufferSize = 1000;
    // How long the next transaction waits for the line end that follows a block when it was not
    // read with the block.
    static constexpr int kTerminatorWaitMs = 250;
    // The longest block accepted unless the caller allows more for the kind it reads.
    static constexpr qint64 kDefaultBlockLimit = qint64{64} * 1024 * 1024;
    // A reply must end within twice the time-out, and a block gets one more second for each
    // this many bytes it announces, so a peer that drips bytes cannot hold a transaction.
    static constexpr qint64 kMinimumBlockBytesPerSecond = 1024;

    // How the last read ended.
    enum class ReadEnd {
        Complete,
        Busy,       // another call of this connection was waiting
        TimedOut,   // the peer fell silent for the time-out
        TooSlow,    // the reply did not end within its deadline; the connection was dropped
        TooLong,    // the reply passed its limit; the connection was dropped
        Closed,     // the connection closed before the reply ended
        Cancelled,  // stopped by the block progress function
        Stopped,    // the program is stopping
        Failed,     // a socket error
    };

    CScpiSocket();
    ~CScpiSocket();

    CScpiSocket(const CScpiSocket&) = delete;
    CScpiSocket& operator=(const CScpiSocket&) = delete;

    // A port of 0 keeps the current Port.
    QCoro::Task<bool> Connect(QString host, quint16 port);
    // Closes the connection without waiting; a pending wait ends at once as stopped.
    bool Disconnect();
    // Writes the text exactly as given; the caller appends the line feed.
    QCoro::Task<bool> Send(QByteArray text);
    // Appends one response to sink, ended as framing says; returns sink's length afterwards (0
    // when nothing was read). Only a read whose LastReadEnd() is Complete got a whole reply.
    // sink must outlive the call: the caller awaits it at once. Bytes that came after a reply
    // that ends where its bytes say are kept for the next read, so replies to queries sent back
    // to back are read one after the other; a new transaction drops them as stale.
    QCoro::Task<quint32> Read(QByteArray& sink, ReplyFraming framing = {});
    // The pending wait of this connection ends at once as stopped.
    void CancelWait();
    ReadEnd LastReadEnd() const { return lastReadEnd_; }
    bool LastReadComplete() const { return lastReadEnd_ == ReadEnd::Complete; }

    // The longest reply line in bytes; 0 (the default) takes the "ReplyLineLimitKB" setting at
    // the next connect.
    void SetLineLimit(qint64 bytes) { lineLimitOverride_ = bytes; }
    qint64 LineLimit() const { return lineLimit_; }
    // The longest block the next reads accept.
    void SetBlockLimit(qint64 bytes) { blockLimit_ = bytes; }

    // A reply that arrived after its read gave up would otherwise be taken for the reply of the
    // next command: a transaction drops what is already buffered before it sends, and after a
    // query that timed out it first waits for the late reply's line end (at most the time-out)
    // and drops that too. False when the connection went meanwhile or the wait was cancelled.
    QCoro::Task<bool> DiscardStale();
    // Whether DiscardStale would wait: the rest of a stopped block, a late reply or a block's line
    // end may still be on its way.
    bool StaleWaitNeeded() const;
    // DiscardStale when it need not wait: drops only what is already there.
    void DropStale();
    // A query timed out and no quiet interval has passed since: a late reply may still come.
    bool OutOfStep() const { return outOfStep_; }
    // Replies to queries already sent will not be read (an earlier one of the same send failed):
    // the link is out of step, and the next transaction first waits for their line ends, at
    // most one time-out, and drops them.
    void OweReplies(int count);

    // Told, as a definite-length block arrives, its payload bytes so far and the length its
    // header announced; returning false stops the read there. The rest of that block is then
    // discarded before the next command is sent, so the next transaction reads its own reply.
    void SetBlockProgress(std::function<bool(qint64 received, qint64 expected)> progress) {
        blockProgress_ = std::move(progress);
    }
    // Whether the last read was stopped by the block progress function.
    bool LastReadCancelled() const { return lastReadCancelled_; }
    // Whether the last read began a block and ended before all of its payload had arrived.
    bool LastReadIncompleteBlock() const { return lastReadIncompleteBlock_; }

    void SetHeaderMode(int mode) { headerMode_ = mode; }
    int HeaderModeValue() const { return headerMode_; }
    QString ErrorText() const;

    // Where this connection's figures are kept (the owner's, so they outlive the connection);
    // none by default.
    void SetHealth(CLinkHealth* health) { health_ = health; }
    CLinkHealth* Health() const { return health_; }

    void OpenLog(const QString& host) { log_.Open(host); }
    void WriteLogLine(const QString& text) { log_.WriteLine(text); }
    void CloseLog() { log_.Close(); }

    // Seconds for each connect, send and receive; 0 (the default) takes the "SocketTimeout"
    // setting at the next connect.
    void SetTimeoutSeconds(int seconds) { timeoutSeconds_ = seconds; }

    quint16 ConnectAttempts() const { return connectAttempts_; }
    void SetConnectAttempts(quint16 attempts) { connectAttempts_ = attempts; }
    quint16 Port() const { return port_; }
    int LastError() const { return lastError_; }
    const QString& LastErrorText() const { return lastErrorText_; }
    bool IsConnected() const;
    // True while one of its calls waits (another call would be refused).
    bool IsBusy() const;
    bool TimedOut() const;
    const CSocketLog& Log() const { return log_; }

private:
    // The largest piece one send hands to the socket.
    static constexpr int kSendChunk = 4096;

    // Ends a read that went past its limit or deadline: the rest of the reply cannot be told
    // from the next one, so the connection goes as after a loss.
    void DropAfter(ReadEnd end, const char* why);
    // The figures of the read that just ended.
    void NoteHealth(qint64 strayBytes);
    // What already came that belongs to no transaction.
    QByteArray TakePendingStale();
    // Counts and logs bytes that belonged to no transaction.
    void NoteStale(const QByteArray& stale);
    // Reads and drops what is left of a block whose read was stopped.
    QCoro::Task<> DrainBlockRemainder();
    struct Late {
        QByteArray bytes;
        bool stopped = false;  // a cancel or the program's stop ended the wait
    };
    // Waits for the line ends of late replies, at most limitMs, and gives what came (starting
    // with what had come already).
    QCoro::Task<Late> AwaitLineEnd(qint64 limitMs, int lineEnds = 1, QByteArray already = {});
    void DestroySocket();

    // Sends go out until one fails; then they fail until the next connect.
    bool writable_ = false;
    CTimedSocket* socket_ = nullptr;  // owned; released with deleteLater while it delivers a signal
    quint16 connectAttempts_ = 1;
    quint16 port_ = kDefaultPort;
    int lastError_ = 0;
    QString lastErrorText_;
    CSocketLog log_;
    int headerMode_ = 0;
    int timeoutSeconds_ = 0;
    std::function<bool(qint64, qint64)> blockProgress_;
    ReadEnd lastReadEnd_ = ReadEnd::Complete;
    qint64 lineLimitOverride_ = 0;
    qint64 lineLimit_ = qint64{64} * 1024;
    qint64 blockLimit_ = kDefaultBlockLimit;
    bool lastReadCancelled_ = false;
    bool lastReadIncompleteBlock_ = false;
    // Payload bytes of a stopped block still to come from the peer.
    qint64 blockRemainder_ = 0;
    // A block ended without its line end: it may still come and must not start the next reply.
    bool terminatorPending_ = false;
    // Bytes may have come that belong to no transaction (see DiscardStale).
    bool staleExpected_ = false;
    // A query timed out: its reply may still be on its way (see DiscardStale).
    bool outOfStep_ = false;
    // How many late replies the link waits for when out of step.
    int lateReplies_ = 0;
    // What came after the last reply read: the start of the next reply of queries sent back to
    // back, or stale bytes to drop before the next transaction.
    QByteArray ahead_;
    CLinkHealth* health_ = nullptr;
    // Started by each send: the round trip of its transaction.
    QElapsedTimer sentAt_;
    char buffer_[kBufferSize] = {};
};

}  // namespace scpi
