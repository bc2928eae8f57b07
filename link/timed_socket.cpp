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
    if (!wait_.Waiting() || wait_.Ending()) {
        return;
    }
    ReceiveAwaiter* const receive = receiving_;
    if (receive != nullptr) {
        // A receive is resumed only with something to give, never to find nothing and wait
        // again.
        const int n = TakeArrived(receive->buffer_, receive->capacity_);
        if (n == kNothingYet || receiving_ != receive) {
            return;  // nothing yet, or a signal of the read itself already ended the wait
        }
        receive->result_ = n;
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

bool CTimedSocket::Write(const QByteArray& data) {
    if (!BeginCall()) {
        return false;
    }
    if (!IsConnected()) {
        lastError_ = scpi::socket_error::kNotSocket;
        return false;
    }
    // Unbuffered, the bytes go straight to the system; what it does not take now waits in the
    // framework's buffer for the socket to drain.
    if (socket_.write(data) != data.size()) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        return false;
    }
    return true;
}

QCoro::Task<bool> CTimedSocket::Drain() {
    if (!BeginCall()) {
        co_return false;
    }
    const auto drained = [this] { return socket_.bytesToWrite() == 0 || !IsConnected(); };
    const End end = co_await WaitUntil(drained, qint64{timeoutSeconds_} * 1000);
    if (end != End::Woken) {
        NoteEnd(end);
        co_return false;
    }
    if (socket_.bytesToWrite() != 0) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        co_return false;
    }
    co_return true;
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

int CTimedSocket::TakeArrived(char* buffer, int capacity) {
    // Only a socket that signalled something is asked: a reply not yet come costs nothing.
    if (!readable_ && IsConnected()) {
        return kNothingYet;
    }
    const qint64 n = socket_.isOpen() ? socket_.read(buffer, capacity) : -1;
    if (n > 0) {
        // A short read took all there was; the next arrival signals again.
        readable_ = n == capacity;
        return static_cast<int>(n);
    }
    if (!IsConnected()) {
        // The peer closed the connection (or it was closed here): an empty receive.
        return 0;
    }
    if (n < 0) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        return -1;
    }
    readable_ = false;
    return kNothingYet;
}

bool CTimedSocket::ReceiveAwaiter::await_ready() {
    if (!socket_.BeginCall()) {
        return true;
    }
    const qint64 timeoutMs = qint64{socket_.timeoutSeconds_} * 1000;
    limitMs_ = limitMs_ < 0 ? timeoutMs : qMin(limitMs_, timeoutMs);
    result_ = socket_.TakeArrived(buffer_, capacity_);
    if (result_ != kNothingYet) {
        return true;
    }
    if (limitMs_ <= 0) {
        socket_.NoteEnd(End::TimedOut);
        result_ = -1;
        return true;
    }
    return false;
}

bool CTimedSocket::ReceiveAwaiter::await_suspend(std::coroutine_handle<> waiter) {
    platform::CWaitPoint::Awaiter wait = socket_.wait_.Wait(limitMs_);
    if (wait.await_ready()) {
        socket_.NoteEnd(End::Stopped);
        result_ = -1;
        return false;
    }
    suspended_ = true;
    socket_.busy_ = true;
    socket_.receiving_ = this;
    wait.await_suspend(waiter);
    return true;
}

int CTimedSocket::ReceiveAwaiter::await_resume() {
    if (!suspended_) {
        return result_;
    }
    socket_.busy_ = false;
    socket_.receiving_ = nullptr;
    const End end = socket_.wait_.LastEnd();
    if (end == End::Woken) {
        return result_;  // taken by the signal that ended the wait
    }
    if (end == End::TimedOut) {
        // Bytes that came with the limit's expiry still count.
        const int n = socket_.TakeArrived(buffer_, capacity_);
        if (n != kNothingYet) {
            return n;
        }
    }
    socket_.NoteEnd(end);
    return -1;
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
