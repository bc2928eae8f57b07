#include "link/scpi_socket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <utility>

#include "link/response_framer.h"
#include "link/socket_error.h"
#include "link/timed_socket.h"
#include "platform/settings_store.h"

namespace scpi {

CScpiSocket::CScpiSocket() = default;

CScpiSocket::~CScpiSocket() {
    writable_ = false;
    DestroySocket();
    log_.Close();
}

bool CScpiSocket::IsConnected() const {
    return socket_ != nullptr && socket_->IsConnected();
}

bool CScpiSocket::IsBusy() const {
    return socket_ != nullptr && socket_->IsBusy();
}

bool CScpiSocket::TimedOut() const {
    return socket_ != nullptr && socket_->TimedOut();
}

void CScpiSocket::CancelWait() {
    if (socket_ != nullptr) {
        socket_->CancelWait();
    }
}

void CScpiSocket::DestroySocket() {
    if (socket_ == nullptr) {
        return;
    }
    if (health_ != nullptr) {
        health_->Disconnected();
    }
    CTimedSocket* socket = socket_;
    socket_ = nullptr;
    // A call still waiting on it ends here, and sees that this connection has moved on.
    socket->Close();
    if (socket->IsBusy() || CTimedSocket::Delivering()) {
        // The framework is still delivering one of its signals further down the stack.
        socket->deleteLater();
    } else {
        delete socket;
    }
}

QCoro::Task<bool> CScpiSocket::Connect(QString host, quint16 port) {
    if (port != 0) {
        port_ = port;
    }
    log_.Open(host);
    log_.WriteLine(QString::asprintf("Attempting Socket Connection to %s::%d", qPrintable(host),
                                     static_cast<int>(port_)));

    writable_ = false;
    DestroySocket();
    // Nothing of the old connection can come on the new one.
    outOfStep_ = false;
    lateReplies_ = 0;
    ahead_.clear();
    staleExpected_ = false;
    terminatorPending_ = false;
    blockRemainder_ = 0;
    // Creating the socket object cannot fail here; the operating system's socket comes with the
    // connect, whose failures (descriptor limits included) are reported as connect errors.
    CTimedSocket* const socket = new CTimedSocket(
        timeoutSeconds_ > 0 ? timeoutSeconds_ : CTimedSocket::ConfiguredTimeoutSeconds());
    socket_ = socket;
    const qint64 limitKiB = platform::SettingsStore().Number(platform::setting::kReplyLineLimit);
    lineLimit_ =
        lineLimitOverride_ > 0 ? lineLimitOverride_ : qint64{1024} * (limitKiB > 0 ? limitKiB : 64);
    log_.WriteLine(QStringLiteral("Success: Socket creation"));

    for (quint16 attempt = 0;;) {
        const bool connected = co_await socket->Connect(host, port_);
        if (socket_ != socket) {
            log_.WriteLine(QStringLiteral("Failed: Socket connection"));
            co_return false;  // disconnected while the attempt waited
        }
        if (connected) {
            break;
        }
        log_.WriteLine(QStringLiteral("Failed: Socket connection"));
        ++attempt;
        if (attempt >= connectAttempts_) {
            lastError_ = socket->LastError();
            DestroySocket();
            co_return false;
        }
    }
    log_.WriteLine(QStringLiteral("Success: Socket connection"));
    writable_ = true;
    if (health_ != nullptr) {
        health_->Connected(QDateTime::currentMSecsSinceEpoch());
    }
    co_return true;
}

bool CScpiSocket::Disconnect() {
    log_.WriteLine(QStringLiteral("Attempting Disconnect"));
    if (socket_ == nullptr) {
        log_.WriteLine(QStringLiteral("No socket to Disconnect"));
        return false;
    }
    writable_ = false;
    log_.WriteLine(QStringLiteral("Success: Socket closed"));
    DestroySocket();
    log_.WriteLine(QStringLiteral("Success: Socket deleted"));
    return true;
}

QCoro::Task<bool> CScpiSocket::Send(QByteArray text) {
    // A new transaction: how an earlier read ended no longer describes it.
    lastReadEnd_ = ReadEnd::Complete;
    staleExpected_ = true;
    if (log_.Active()) {
        log_.WriteLine(QStringLiteral("Sending: ") + QString::fromLatin1(text));
    }
    if (!writable_ || socket_ == nullptr) {
        co_return false;
    }
    if (socket_->IsBusy()) {
        // Another call of this connection is waiting: refuse this one without writing a byte,
        // and keep the connection usable once that call is done.
        log_.WriteLine(QStringLiteral("Send refused: ") +
                       scpi::SocketErrorText(scpi::socket_error::kInProgress));
        co_return false;
    }
    CTimedSocket* const socket = socket_;
    for (qsizetype at = 0; at < text.size(); at += kSendChunk) {
        // A whole short text goes as it is, shared rather than copied.
        const QByteArray chunk = text.size() <= kSendChunk ? text : text.mid(at, kSendChunk);
        bool sent = socket->Write(chunk);
        // Only a chunk the system did not take at once is waited for.
        if (sent && socket->WritePending()) {
            sent = co_await socket->Drain();
            if (socket_ != socket) {
                co_return false;
            }
        }
        if (!sent) {
            // Further sends fail until the next connect.
            lastError_ = socket->LastError();
            writable_ = false;
            co_return false;
        }
    }
    if (health_ != nullptr) {
        health_->BytesOut(text.size());
        sentAt_.start();
    }
    co_return true;
}

QCoro::Task<> CScpiSocket::DrainBlockRemainder() {
    qint64 dropped = 0;
    CTimedSocket* const socket = socket_;
    while (blockRemainder_ > 0 && socket_ == socket) {
        const int n = co_await socket->Receive(
            buffer_, static_cast<int>(qMin<qint64>(kBufferSize, blockRemainder_)));
        if (socket_ != socket || n <= 0) {
            break;
        }
        blockRemainder_ -= n;
        dropped += n;
    }
    log_.WriteLine(QString::asprintf("Discarded %lld bytes of a stopped block",
                                     static_cast<long long>(dropped)));
    if (health_ != nullptr) {
        health_->StaleBytes(dropped);
    }
    // A peer that never sends the rest leaves nothing to wait for next time.
    blockRemainder_ = 0;
}

QCoro::Task<CScpiSocket::Late> CScpiSocket::AwaitLineEnd(qint64 limitMs, int lineEnds,
                                                         QByteArray already) {
    Late late;
    late.bytes = std::move(already);
    CTimedSocket* const socket = socket_;
    QElapsedTimer waited;
    waited.start();
    const auto ended = [&] {
        return late.bytes.endsWith('\n') && late.bytes.count('\n') >= lineEnds;
    };
    while (!ended() && socket_ == socket && socket->IsConnected()) {
        const qint64 left = limitMs - waited.elapsed();
        if (left <= 0) {
            break;
        }
        const int n = co_await socket->Receive(buffer_, kBufferSize, left);
        if (socket_ != socket || n <= 0) {
            late.stopped =
                n < 0 && socket_ == socket && socket->LastError() == scpi::socket_error::kStopped;
            break;  // silence, a close or a stop
        }
        late.bytes.append(buffer_, n);
    }
    co_return late;
}

void CScpiSocket::OweReplies(int count) {
    if (count <= 0 || !IsConnected()) {
        return;
    }
    lateReplies_ = (outOfStep_ ? lateReplies_ : 0) + count;
    outOfStep_ = true;
}

QCoro::Task<bool> CScpiSocket::DiscardStale() {
    if (socket_ == nullptr) {
        co_return true;  // the send that follows fails on its own
    }
    CTimedSocket* const socket = socket_;
    if (blockRemainder_ > 0 && !socket->IsBusy()) {
        co_await DrainBlockRemainder();
        if (socket_ != socket) {
            co_return false;
        }
    }
    QByteArray stale;
    if (outOfStep_ && !socket->IsBusy()) {
        // The reply to the query that timed out may still be on its way, and would pass for the
        // next one's: wait for its line end, at most one time-out, and drop it.
        outOfStep_ = false;
        terminatorPending_ = false;
        const int lateReplies = qMax(1, lateReplies_);
        lateReplies_ = 0;
        if (health_ != nullptr) {
            health_->OutOfStep();
        }
        log_.WriteLine(QStringLiteral("Waiting for the late reply of a query that timed out"));
        const Late late = co_await AwaitLineEnd(qint64{1000} * socket->TimeoutSeconds(),
                                                lateReplies, std::exchange(ahead_, {}));
        stale += late.bytes;
        if (socket_ != socket) {
            co_return false;
        }
        if (late.stopped) {
            // Still nothing to tell the late reply from the next one.
            outOfStep_ = true;
            lateReplies_ = lateReplies;
            NoteStale(stale);
            co_return false;
        }
    }
    if (terminatorPending_ && !socket->IsBusy()) {
        // The line end after a block may come a byte at a time (CR, then LF): wait for its LF.
        terminatorPending_ = false;
        stale += (co_await AwaitLineEnd(kTerminatorWaitMs)).bytes;
        if (socket_ != socket) {
            co_return false;
        }
    }
    stale += TakePendingStale();
    NoteStale(stale);
    co_return true;
}

bool CScpiSocket::StaleWaitNeeded() const {
    return socket_ != nullptr && !socket_->IsBusy() &&
           (blockRemainder_ > 0 || outOfStep_ || terminatorPending_);
}

void CScpiSocket::DropStale() {
    if (socket_ != nullptr) {
        NoteStale(TakePendingStale());
    }
}

QByteArray CScpiSocket::TakePendingStale() {
    // After a whole reply nothing more is due, so the system is asked only when something may
    // have come since: a reply that did not end, or one to a command that had no read.
    QByteArray stale = std::exchange(ahead_, {});
    stale += socket_->TakePending(staleExpected_);
    staleExpected_ = false;
    return stale;
}

void CScpiSocket::NoteStale(const QByteArray& stale) {
    if (stale.isEmpty()) {
        return;
    }
    if (health_ != nullptr) {
        health_->StaleBytes(stale.size());
    }
    log_.WriteLine(QString::asprintf("Discarded %d stale bytes: ", static_cast<int>(stale.size())) +
                   QString::fromLatin1(stale.left(256)));
}

void CScpiSocket::DropAfter(ReadEnd end, const char* why) {
    lastReadEnd_ = end;
    lastError_ = end == ReadEnd::TooLong ? scpi::socket_error::kReplyTooLong
                                         : scpi::socket_error::kReplyTooSlow;
    lastErrorText_ = ErrorText();
    log_.WriteLine(QStringLiteral("Read: ") + QLatin1String(why) +
                   QStringLiteral("; connection dropped"));
    blockRemainder_ = 0;
    if (socket_ != nullptr) {
        socket_->Close();
    }
}

QCoro::Task<quint32> CScpiSocket::Read(QByteArray& sink, ReplyFraming framing) {
    int retries = 10;
    bool first = true;
    bool complete = false;
    scpi::ResponseFramer framer(headerMode_ != 0, framing);
    CTimedSocket* const socket = socket_;
    lastReadCancelled_ = false;
    lastReadIncompleteBlock_ = false;
    lastReadEnd_ = ReadEnd::Closed;
    const qsizetype start = sink.size();
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 deadlineMs = socket != nullptr ? qint64{2} * 1000 * socket->TimeoutSeconds() : 0;
    bool blockDeadlineAdded = false;

    if (first && IsBusy()) {
        lastReadEnd_ = ReadEnd::Busy;
        co_return 0U;
    }
    if (!ahead_.isEmpty() && socket == socket_ && socket != nullptr) {
        // The start of this reply came with the one before it.
        const QByteArray ahead = std::exchange(ahead_, {});
        complete = framer.Put(ahead.constData(), ahead.size(), sink);
        first = false;
        if (complete && framer.Consumed() < ahead.size()) {
            ahead_ = ahead.mid(framer.Consumed());
        }
    }
    while (!complete) {
        if (first && IsBusy()) {
            lastReadEnd_ = ReadEnd::Busy;
            co_return 0U;
        }
        if (socket_ == nullptr || socket_ != socket) {
            lastReadEnd_ = ReadEnd::Closed;
            break;  // disconnected meanwhile
        }
        const qint64 left = deadlineMs - elapsed.elapsed();
        if (left <= 0) {
            DropAfter(ReadEnd::TooSlow, "reply too slow");
            break;
        }
        const int n = co_await socket->Receive(buffer_, kBufferSize, left);
        if (socket_ != socket) {
            lastReadEnd_ = ReadEnd::Closed;
            break;
        }
        if (n < 0) {
            lastError_ = socket->LastError();
            lastErrorText_ = ErrorText();
            log_.WriteLine(QStringLiteral("Read: ") + lastErrorText_);
            if (lastError_ == scpi::socket_error::kStopped) {
                lastReadEnd_ = ReadEnd::Stopped;
            } else if (lastError_ != scpi::socket_error::kTimedOut) {
                lastReadEnd_ = ReadEnd::Failed;
            } else if (elapsed.elapsed() >= deadlineMs) {
                DropAfter(ReadEnd::TooSlow, "reply too slow");
            } else {
                lastReadEnd_ = ReadEnd::TimedOut;
            }
            break;
        }
        if (n == 0) {
            // A closed connection makes every receive return at once with nothing.
            if (--retries == 0) {
                log_.WriteLine(QStringLiteral("Out of retries"));
                lastReadEnd_ = ReadEnd::Closed;
                break;
            }
            continue;
        }
        complete = framer.Put(buffer_, n, sink);
        first = false;
        if (complete && framer.Consumed() < n) {
            ahead_.append(buffer_ + framer.Consumed(), n - framer.Consumed());
        }
        if (health_ != nullptr) {
            health_->BytesIn(n);
        }
        if (framer.BlockMode() && !blockDeadlineAdded && framer.Expected() > 0) {
            blockDeadlineAdded = true;
            deadlineMs += framer.Expected() * 1000 / kMinimumBlockBytesPerSecond;
        }
        const qint64 size = framer.BlockMode() ? qMax(framer.Expected(), framer.PayloadReceived())
                                               : static_cast<qint64>(sink.size() - start);
        if (size > (framer.BlockMode() ? blockLimit_ : lineLimit_)) {
            complete = false;
            DropAfter(ReadEnd::TooLong, "reply too long");
            break;
        }
        if (!complete && framer.BlockMode() && blockProgress_ &&
            !blockProgress_(framer.PayloadReceived(), framer.Expected())) {
            lastReadCancelled_ = true;
            lastReadEnd_ = ReadEnd::Cancelled;
            blockRemainder_ =
                framer.Indefinite() ? 0 : framer.Expected() - framer.PayloadReceived();
            log_.WriteLine(QStringLiteral("Read stopped by the operator"));
            break;
        }
        if (complete && framer.BlockMode() && blockProgress_) {
            blockProgress_(framer.PayloadReceived(), framer.Expected());
        }
        if (complete && framer.BlockMode() && log_.Active()) {
            log_.WriteLine(QString::asprintf("Header Mode: Size=%lld read=%lld bytes",
                                             static_cast<long long>(framer.Expected()),
                                             static_cast<long long>(framer.PayloadReceived())));
            const int tail = qMin(n, 100);
            log_.WriteLine(QStringLiteral("Final read=") +
                           QString::fromLatin1(buffer_ + n - tail, tail));
        }
    }
    if (complete) {
        lastReadEnd_ = ReadEnd::Complete;
        staleExpected_ = framer.StrayBytes() > 0;
    } else {
        lastReadIncompleteBlock_ = framer.BlockMode();
        framer.Finish(sink);
    }
    const bool stillConnected = socket_ != nullptr && socket_ == socket && socket->IsConnected();
    if ((lastReadEnd_ == ReadEnd::TimedOut || lastReadEnd_ == ReadEnd::Stopped) && stillConnected) {
        // The rest of this reply may still come; the next command must not take it for its own.
        outOfStep_ = true;
        lateReplies_ = 1;
        if (framer.BlockMode() && !framer.Indefinite() && framer.Expected() > 0) {
            blockRemainder_ = framer.Expected() - framer.PayloadReceived();
        }
    }
    if (framer.StrayBytes() > 0) {
        log_.WriteLine(QString::asprintf("Discarded %lld bytes after a block",
                                         static_cast<long long>(framer.StrayBytes())));
    }
    if (health_ != nullptr) {
        NoteHealth(framer.StrayBytes());
    }
    // The line end after a block often travels in a later segment than the block's last byte;
    // an indefinite-length block ends at its line end, so nothing of it is left.
    terminatorPending_ = stillConnected && framer.BlockMode() && !framer.Indefinite() &&
                         (lastReadCancelled_ || framer.TerminatorPending());
    if (log_.Active()) {
        log_.WriteLine(QStringLiteral("Read: ") + QString::fromLatin1(sink.left(256)));
    }
    co_return static_cast<quint32>(sink.size());
}

void CScpiSocket::NoteHealth(qint64 strayBytes) {
    health_->Transaction();
    health_->StaleBytes(strayBytes);
    switch (lastReadEnd_) {
        case ReadEnd::Complete:
            if (sentAt_.isValid()) {
                health_->RoundTrip(sentAt_.nsecsElapsed() / 1000);
                // Replies sent for at once are each timed from the one before, as if each
                // had been asked for alone.
                sentAt_.start();
            }
            break;
        case ReadEnd::TimedOut:
            health_->TimedOut();
            break;
        case ReadEnd::TooSlow:
        case ReadEnd::TooLong:
        case ReadEnd::Closed:
        case ReadEnd::Failed:
            health_->ReadFailed();
            break;
        case ReadEnd::Busy:
        case ReadEnd::Cancelled:
        case ReadEnd::Stopped:
            break;
    }
}

QString CScpiSocket::ErrorText() const {
    return scpi::SocketErrorText(lastError_);
}

}  // namespace scpi
