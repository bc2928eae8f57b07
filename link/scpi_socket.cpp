#include "link/scpi_socket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include "link/response_framer.h"
#include "link/socket_error.h"
#include "link/timed_socket.h"
#include "platform/settings_store.h"

namespace scpi {

// Store-only buffered writer over the socket: text goes out when flushed or when 4096 bytes
// are waiting.
class CScpiSocket::Writer {
public:
    static constexpr int kCapacity = 4096;

    explicit Writer(CTimedSocket& socket) : socket_(socket) {}

    bool Write(const QByteArray& text) {
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype room = kCapacity - pending_.size();
            const qsizetype take = qMin(room, text.size() - at);
            pending_.append(text.constData() + at, take);
            at += take;
            if (pending_.size() == kCapacity && !Flush()) {
                return false;
            }
        }
        return true;
    }

    bool Flush() {
        qsizetype sent = 0;
        while (sent < pending_.size()) {
            const int n = socket_.SendChunk(pending_.constData() + sent,
                                            static_cast<int>(pending_.size() - sent));
            if (n <= 0) {
                return false;
            }
            sent += n;
        }
        pending_.clear();
        return true;
    }

private:
    CTimedSocket& socket_;
    QByteArray pending_;
};

CScpiSocket::CScpiSocket() = default;

CScpiSocket::~CScpiSocket() {
    writer_.reset();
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

void CScpiSocket::DestroySocket() {
    if (socket_ == nullptr) {
        return;
    }
    if (health_ != nullptr) {
        health_->Disconnected();
    }
    CTimedSocket* socket = socket_;
    socket_ = nullptr;
    socket->Close();
    if (socket->IsBusy()) {
        // A call further down the stack still waits on it: let that call return first.
        socket->deleteLater();
    } else {
        delete socket;
    }
}

bool CScpiSocket::Connect(const QString& host, quint16 port) {
    if (port != 0) {
        port_ = port;
    }
    log_.Open(host);
    log_.WriteLine(QString::asprintf("Attempting Socket Connection to %s::%d", qPrintable(host),
                                     static_cast<int>(port_)));

    writer_.reset();
    DestroySocket();
    // Creating the socket object cannot fail here; the operating system's socket comes with the
    // connect, whose failures (descriptor limits included) are reported as connect errors.
    socket_ = new CTimedSocket(timeoutSeconds_ > 0 ? timeoutSeconds_
                                                   : CTimedSocket::ConfiguredTimeoutSeconds());
    const qint64 limitKiB = platform::SettingsStore().Number(platform::setting::kReplyLineLimit);
    lineLimit_ =
        lineLimitOverride_ > 0 ? lineLimitOverride_ : qint64{1024} * (limitKiB > 0 ? limitKiB : 64);
    log_.WriteLine(QStringLiteral("Success: Socket creation"));

    for (quint16 attempt = 0;;) {
        if (socket_->Connect(host, port_)) {
            break;
        }
        log_.WriteLine(QStringLiteral("Failed: Socket connection"));
        if (socket_ == nullptr) {
            return false;  // disconnected by a handler that ran while the attempt waited
        }
        ++attempt;
        if (attempt >= connectAttempts_) {
            lastError_ = socket_->LastError();
            DestroySocket();
            return false;
        }
    }
    log_.WriteLine(QStringLiteral("Success: Socket connection"));
    writer_ = std::make_unique<Writer>(*socket_);
    if (health_ != nullptr) {
        health_->Connected(QDateTime::currentMSecsSinceEpoch());
    }
    return true;
}

bool CScpiSocket::Disconnect() {
    log_.WriteLine(QStringLiteral("Attempting Disconnect"));
    if (socket_ == nullptr) {
        log_.WriteLine(QStringLiteral("No socket to Disconnect"));
        return false;
    }
    socket_->Close();
    log_.WriteLine(QStringLiteral("Success: Socket closed"));
    writer_.reset();
    DestroySocket();
    log_.WriteLine(QStringLiteral("Success: Socket deleted"));
    return true;
}

bool CScpiSocket::Send(const QByteArray& text) {
    // A new transaction: how an earlier read ended no longer describes it.
    lastReadEnd_ = ReadEnd::Complete;
    staleExpected_ = true;
    if (log_.Active()) {
        log_.WriteLine(QStringLiteral("Sending: ") + QString::fromLatin1(text));
    }
    if (!writer_) {
        return false;
    }
    if (socket_->IsBusy()) {
        // Another call of this connection is waiting further down the stack: refuse this one
        // without writing a byte, and keep the connection usable once that call is done.
        log_.WriteLine(QStringLiteral("Send refused: ") +
                       scpi::SocketErrorText(scpi::socket_error::kInProgress));
        return false;
    }
    if (!writer_->Write(text) || !writer_->Flush()) {
        // Further sends fail until the next connect.
        writer_.reset();
        return false;
    }
    if (health_ != nullptr) {
        health_->BytesOut(text.size());
        sentAt_.start();
    }
    return true;
}

void CScpiSocket::DrainBlockRemainder() {
    qint64 dropped = 0;
    while (blockRemainder_ > 0 && socket_ != nullptr) {
        CTimedSocket* const socket = socket_;
        const int n =
            socket->Receive(buffer_, static_cast<int>(qMin<qint64>(kBufferSize, blockRemainder_)));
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

void CScpiSocket::DiscardStale() {
    if (socket_ == nullptr) {
        return;
    }
    if (blockRemainder_ > 0 && !socket_->IsBusy()) {
        DrainBlockRemainder();
        if (socket_ == nullptr) {
            return;
        }
    }
    QByteArray stale;
    if (terminatorPending_) {
        // The line end after a block may come a byte at a time (CR, then LF): wait for its LF.
        terminatorPending_ = false;
        QElapsedTimer waited;
        waited.start();
        while (!stale.endsWith('\n') && waited.elapsed() < kTerminatorWaitMs &&
               socket_->WaitReadable(static_cast<int>(kTerminatorWaitMs - waited.elapsed()))) {
            const QByteArray taken = socket_->TakePending(true);
            if (taken.isEmpty()) {
                break;  // closed
            }
            stale += taken;
        }
    }
    // After a whole reply nothing more is due, so the system is asked only when something may
    // have come since: a reply that did not end, or one to a command that had no read.
    stale += socket_->TakePending(staleExpected_);
    staleExpected_ = false;
    if (!stale.isEmpty() && health_ != nullptr) {
        health_->StaleBytes(stale.size());
    }
    if (!stale.isEmpty()) {
        log_.WriteLine(
            QString::asprintf("Discarded %d stale bytes: ", static_cast<int>(stale.size())) +
            QString::fromLatin1(stale.left(256)));
    }
}

bool CScpiSocket::WaitIdle() const {
    // A call that is waiting lies further down this thread's stack, so it cannot finish while we
    // sleep here; the two short sleeps only give a nested caller its documented grace.
    for (int look = 0; look < 2; ++look) {
        if (!IsBusy()) {
            return true;
        }
        QThread::msleep(250);
    }
    return !IsBusy();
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

quint32 CScpiSocket::Read(QByteArray& sink) {
    int retries = 10;
    bool first = true;
    bool complete = false;
    scpi::ResponseFramer framer(headerMode_ != 0);
    CTimedSocket* const socket = socket_;
    lastReadCancelled_ = false;
    lastReadIncompleteBlock_ = false;
    lastReadEnd_ = ReadEnd::Closed;
    const qsizetype start = sink.size();
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 deadlineMs = socket != nullptr ? qint64{2} * 1000 * socket->TimeoutSeconds() : 0;
    bool blockDeadlineAdded = false;

    while (!complete) {
        if (!WaitIdle() && first) {
            lastReadEnd_ = ReadEnd::Busy;
            return 0;
        }
        if (socket_ == nullptr || socket_ != socket) {
            lastReadEnd_ = ReadEnd::Closed;
            break;  // disconnected while we waited
        }
        const qint64 left = deadlineMs - elapsed.elapsed();
        if (left <= 0) {
            DropAfter(ReadEnd::TooSlow, "reply too slow");
            break;
        }
        const int n = socket->Receive(buffer_, kBufferSize, left);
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
    if (framer.StrayBytes() > 0) {
        log_.WriteLine(QString::asprintf("Discarded %lld bytes after a block",
                                         static_cast<long long>(framer.StrayBytes())));
    }
    if (health_ != nullptr) {
        NoteHealth(framer.StrayBytes());
    }
    // The line end after a block often travels in a later segment than the block's last byte;
    // an indefinite-length block ends at its line end, so nothing of it is left.
    terminatorPending_ = socket_ != nullptr && socket_->IsConnected() && framer.BlockMode() &&
                         !framer.Indefinite() && (lastReadCancelled_ || framer.TerminatorPending());
    if (log_.Active()) {
        log_.WriteLine(QStringLiteral("Read: ") + QString::fromLatin1(sink.left(256)));
    }
    return static_cast<quint32>(sink.size());
}

void CScpiSocket::NoteHealth(qint64 strayBytes) {
    health_->Transaction();
    health_->StaleBytes(strayBytes);
    switch (lastReadEnd_) {
        case ReadEnd::Complete:
            if (sentAt_.isValid()) {
                health_->RoundTrip(sentAt_.nsecsElapsed() / 1000);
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
