#include "link/timed_socket.h"

#include <QElapsedTimer>

#include "link/socket_error.h"
#include "platform/settings_store.h"

namespace scpi {

namespace {

// How many signals of this thread's sockets are being delivered, innermost last.
thread_local int t_delivering = 0;

}  // namespace

CTimedSocket::CTimedSocket(int timeoutSeconds, QObject* parent)
    : QObject(parent), timeoutSeconds_(timeoutSeconds) {
    connect(&socket_, &QTcpSocket::connected, this, &CTimedSocket::OnSignal);
    connect(&socket_, &QTcpSocket::disconnected, this, &CTimedSocket::OnSignal);
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        readable_ = true;
        OnSignal();
    });
    connect(&socket_, &QTcpSocket::bytesWritten, this, &CTimedSocket::OnSignal);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &CTimedSocket::OnSignal);
}

CTimedSocket::~CTimedSocket() {
    socket_.disconnect(this);
    // An owner that broke the rule still must not leave a waiter behind on freed memory.
    Q_ASSERT(!wait_.Waiting());
}

int CTimedSocket::ConfiguredTimeoutSeconds() {
    return platform::SettingsStore().Number(platform::setting::kSocketTimeout);
}

void CTimedSocket::StopAllWaits() {
    platform::RequestStop();
}

bool CTimedSocket::StopRequested() {
    return platform::StopRequested();
}

void CTimedSocket::ClearStop() {
    platform::ClearStop();
}

bool CTimedSocket::Delivering() {
    return t_delivering > 0;
}

void CTimedSocket::OnSignal() {
    if (!wait_.Waiting()) {
        return;
    }
    // The waiter runs on from here and may release this socket: nothing of it is used after.
    ++t_delivering;
    wait_.Wake();
    --t_delivering;
}

void CTimedSocket::CancelWait() {
    wait_.Cancel();
}

bool CTimedSocket::BeginCall() {
    timedOut_ = false;
    if (busy_) {
        lastError_ = scpi::socket_error::kInProgress;
        return false;
    }
    if (platform::StopRequested()) {
        lastError_ = scpi::socket_error::kStopped;
        return false;
    }
    return true;
}

void CTimedSocket::NoteEnd(End end) {
    timedOut_ = end == End::TimedOut;
    lastError_ = timedOut_ ? scpi::socket_error::kTimedOut : scpi::socket_error::kStopped;
}

// Each wait below suspends on the socket's signals: the event loop delivers them, so a wait
// costs no system call of its own and the fleet's other sockets are served meanwhile.

QCoro::Task<bool> CTimedSocket::Connect(QString host, quint16 port) {
    if (!BeginCall()) {
        co_return false;
    }
    lastError_ = 0;
    socket_.abort();
    readable_ = false;
    // Unbuffered: the framework reads nothing ahead, so a reply costs one read of the system
    // rather than a size query and a read into a buffer of its own.
    socket_.connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    const auto settled = [this] {
        const auto state = socket_.state();
        return state == QAbstractSocket::ConnectedState ||
               state == QAbstractSocket::UnconnectedState;
    };
    const End end = co_await WaitUntil(settled, qint64{timeoutSeconds_} * 1000);
    if (end != End::Woken) {
        socket_.abort();
        NoteEnd(end);
        co_return false;
    }
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        co_return false;
    }
    // Commands are small request/reply exchanges: never hold them back to fill a segment.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    co_return true;
}

QCoro::Task<int> CTimedSocket::SendChunk(QByteArray data) {
    if (!BeginCall()) {
        co_return -1;
    }
    if (!IsConnected()) {
        lastError_ = scpi::socket_error::kNotSocket;
        co_return -1;
    }
    const int length = static_cast<int>(data.size());
    // Unbuffered, the bytes go straight to the system; what it does not take now waits in the
    // framework's buffer for the socket to drain.
    if (socket_.write(data) != length) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        co_return -1;
    }
    if (socket_.bytesToWrite() == 0) {
        co_return length;
    }
    const auto drained = [this] { return socket_.bytesToWrite() == 0 || !IsConnected(); };
    const End end = co_await WaitUntil(drained, qint64{timeoutSeconds_} * 1000);
    if (end != End::Woken) {
        NoteEnd(end);
        co_return -1;
    }
    if (socket_.bytesToWrite() != 0) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        co_return -1;
    }
    co_return length;
}

QCoro::Task<CTimedSocket::End> CTimedSocket::WaitUntil(std::function<bool()> done, qint64 limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    End end = End::Woken;
    busy_ = true;
    while (!done()) {
        const qint64 left = limitMs - elapsed.elapsed();
        if (left <= 0) {
            end = End::TimedOut;
            break;
        }
        end = co_await wait_.Wait(left);
        if (end == End::TimedOut) {
            end = End::Woken;  // the clock above decides
        } else if (end != End::Woken) {
            break;
        }
    }
    busy_ = false;
    co_return end;
}

QCoro::Task<int> CTimedSocket::Receive(char* buffer, int capacity, qint64 waitLimitMs) {
    if (!BeginCall()) {
        co_return -1;
    }
    const qint64 timeoutMs = qint64{timeoutSeconds_} * 1000;
    const qint64 limitMs = waitLimitMs < 0 ? timeoutMs : qMin(waitLimitMs, timeoutMs);
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Only a socket that signalled something is asked: a reply not yet come costs nothing.
        if (readable_ || !IsConnected()) {
            const qint64 n = socket_.isOpen() ? socket_.read(buffer, capacity) : -1;
            if (n > 0) {
                // A short read took all there was; the next arrival signals again.
                readable_ = n == capacity;
                co_return static_cast<int>(n);
            }
            if (!IsConnected()) {
                // The peer closed the connection (or it was closed here): an empty receive.
                co_return 0;
            }
            if (n < 0) {
                lastError_ = scpi::SocketErrorCode(socket_.error());
                co_return -1;
            }
            readable_ = false;
        }
        const qint64 left = limitMs - elapsed.elapsed();
        if (left <= 0) {
            NoteEnd(End::TimedOut);
            co_return -1;
        }
        busy_ = true;
        const End end = co_await wait_.Wait(left);
        busy_ = false;
        if (end == End::Cancelled || end == End::Stopped) {
            NoteEnd(end);
            co_return -1;
        }
    }
}

QCoro::Task<bool> CTimedSocket::WaitReadable(qint64 ms) {
    if (busy_ || !IsConnected()) {
        co_return false;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    busy_ = true;
    while (!readable_ && IsConnected()) {
        const qint64 left = ms - elapsed.elapsed();
        if (left <= 0) {
            break;
        }
        const End end = co_await wait_.Wait(left);
        if (end != End::Woken && end != End::TimedOut) {
            break;
        }
    }
    busy_ = false;
    co_return readable_;
}

QByteArray CTimedSocket::TakePending(bool fromSystem) {
    if (busy_ || !socket_.isOpen() || !IsConnected()) {
        return {};
    }
    // Nothing is buffered here: unless asked to look anyway, only a socket that signalled
    // something has anything to give.
    if (!fromSystem && !readable_) {
        return {};
    }
    QByteArray pending;
    char chunk[4096];
    // Up to a bound against a flooding peer.
    while (pending.size() < kMaxPendingTake && IsConnected()) {
        const qint64 n = socket_.read(chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        pending.append(chunk, n);
    }
    readable_ = false;
    return pending;
}

void CTimedSocket::Close() {
    socket_.abort();
    // Whoever waits learns it now, before the owner lets go of this socket.
    if (wait_.Waiting()) {
        ++t_delivering;
        wait_.CancelNow();
        --t_delivering;
    }
}

}  // namespace scpi
