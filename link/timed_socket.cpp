#include "link/timed_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "link/socket_error.h"
#include "platform/fiber.h"
#include "platform/settings_store.h"
#include "platform/socket_io.h"

namespace scpi {

namespace {
// A wait wakes at least this often, so a time-out is noticed even when nothing arrives.
constexpr int kWakeIntervalMs = 1000;
// A reply that comes this quickly is waited for on its own socket alone: running the thread's
// event loop polls every socket of the fleet, which would make a fleet-wide tick cost the
// square of its size.
constexpr int kFastWaitMs = 10;
// ...but the event loop still runs at least this often, so the program stays live during a
// long run of quick transactions.
constexpr qint64 kPumpIntervalMs = 20;

bool g_stopRequested = false;

// The loops of the waits that run on this thread, innermost last.
QList<QEventLoop*>& WaitLoops() {
    thread_local QList<QEventLoop*> loops;
    return loops;
}

// The sockets whose waits suspend a fiber, so a stop request reaches them.
QList<CTimedSocket*>& FiberWaits() {
    thread_local QList<CTimedSocket*> sockets;
    return sockets;
}

QElapsedTimer& LastPump() {
    thread_local QElapsedTimer lastPump;
    if (!lastPump.isValid()) {
        lastPump.start();
    }
    return lastPump;
}
}  // namespace

CTimedSocket::CTimedSocket(int timeoutSeconds, QObject* parent)
    : QObject(parent), timeoutSeconds_(timeoutSeconds) {
    const auto wake = [this] { Wake(); };
    connect(&socket_, &QTcpSocket::connected, this, wake);
    connect(&socket_, &QTcpSocket::disconnected, this, wake);
    connect(&socket_, &QTcpSocket::readyRead, this, wake);
    connect(&socket_, &QTcpSocket::bytesWritten, this, wake);
    connect(&socket_, &QTcpSocket::errorOccurred, this, wake);
}

CTimedSocket::~CTimedSocket() {
    *alive_ = false;
    if (waitLoop_ != nullptr || !waitFiber_.expired()) {
        Wake();
    }
    FiberWaits().removeOne(this);
    socket_.disconnect(this);
}

int CTimedSocket::ConfiguredTimeoutSeconds() {
    return platform::SettingsStore().Number(platform::setting::kSocketTimeout);
}

void CTimedSocket::StopAllWaits() {
    g_stopRequested = true;
    for (QEventLoop* loop : WaitLoops()) {
        loop->quit();
    }
    for (CTimedSocket* socket : FiberWaits()) {
        platform::WakeFiber(socket->waitFiber_);
    }
}

bool CTimedSocket::StopRequested() {
    return g_stopRequested;
}

void CTimedSocket::ClearStop() {
    g_stopRequested = false;
}

void CTimedSocket::Wake() {
    if (waitLoop_ != nullptr) {
        waitLoop_->quit();
    }
    platform::WakeFiber(waitFiber_);
}

bool CTimedSocket::BeginCall() {
    timedOut_ = false;
    if (busy_) {
        lastError_ = scpi::socket_error::kInProgress;
        return false;
    }
    if (g_stopRequested || platform::CurrentFiberCancelled()) {
        lastError_ = scpi::socket_error::kStopped;
        return false;
    }
    return true;
}

template <typename Done>
CTimedSocket::WaitResult CTimedSocket::WaitUntil(Done done, qint64 limitMs) {
    const std::shared_ptr<bool> alive = alive_;
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 timeoutMs = qint64{timeoutSeconds_} * 1000;
    limitMs = limitMs < 0 ? timeoutMs : qMin(limitMs, timeoutMs);

    // The loop and its timer live on this frame, not in the object: a handler run by the loop
    // may destroy this socket, and the loop must survive that. In a fiber the wait suspends the
    // fiber instead, and the thread serves every other instrument meanwhile.
    const bool inFiber = platform::InFiber();
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    if (inFiber) {
        waitFiber_ = platform::CurrentFiber();
        connect(&wake, &QTimer::timeout, &wake,
                [fiber = waitFiber_] { platform::WakeFiber(fiber); });
        FiberWaits().append(this);
    } else {
        connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
        waitLoop_ = &loop;
        WaitLoops().append(&loop);
    }

    busy_ = true;
    LastPump().restart();
    WaitResult result = WaitResult::Done;
    while (!done()) {
        if (g_stopRequested || platform::CurrentFiberCancelled()) {
            result = WaitResult::Stopped;
            break;
        }
        const qint64 remaining = limitMs - elapsed.elapsed();
        if (remaining <= 0) {
            timedOut_ = true;
            result = WaitResult::TimedOut;
            break;
        }
        wake.start(static_cast<int>(qMin<qint64>(remaining, kWakeIntervalMs)));
        if (inFiber) {
            platform::SuspendFiber();
        } else {
            loop.exec();
        }
        if (!*alive) {
            if (!inFiber) {
                WaitLoops().removeOne(&loop);
            }
            return WaitResult::Destroyed;
        }
    }
    if (inFiber) {
        FiberWaits().removeOne(this);
        waitFiber_.reset();
    } else {
        WaitLoops().removeOne(&loop);
        waitLoop_ = nullptr;
    }
    busy_ = false;
    return result;
}

bool CTimedSocket::Connect(const QString& host, quint16 port) {
    if (!BeginCall()) {
        return false;
    }
    lastError_ = 0;
    socket_.abort();
    socket_.connectToHost(host, port);
    const auto settled = [this] {
        const auto state = socket_.state();
        return state == QAbstractSocket::ConnectedState ||
               state == QAbstractSocket::UnconnectedState;
    };
    const WaitResult waited = WaitUntil(settled);
    if (waited == WaitResult::Destroyed) {
        return false;
    }
    if (waited == WaitResult::TimedOut || waited == WaitResult::Stopped) {
        socket_.abort();
        lastError_ = waited == WaitResult::Stopped ? scpi::socket_error::kStopped
                                                   : scpi::socket_error::kTimedOut;
        return false;
    }
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        return false;
    }
    // Commands are small request/reply exchanges: never hold them back to fill a segment.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

int CTimedSocket::SendChunk(const char* data, int length) {
    if (!BeginCall()) {
        return -1;
    }
    if (!IsConnected()) {
        lastError_ = scpi::socket_error::kNotSocket;
        return -1;
    }
    int sent = 0;
    if (socket_.bytesToWrite() == 0) {
        // Nothing waits in the framework's buffer, so the bytes may go straight out in order.
        const qint64 n = platform::SendNow(socket_.socketDescriptor(), data, length);
        if (n == platform::kSocketFailed) {
            lastError_ = scpi::socket_error::kConnectionReset;
            return -1;
        }
        sent = n > 0 ? static_cast<int>(n) : 0;
        if (sent == length) {
            return length;
        }
    }
    if (socket_.write(data + sent, length - sent) != length - sent) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        return -1;
    }
    socket_.flush();
    if (socket_.bytesToWrite() == 0) {
        return length;
    }
    const WaitResult waited =
        WaitUntil([this] { return socket_.bytesToWrite() == 0 || !IsConnected(); });
    if (waited == WaitResult::Destroyed) {
        return -1;
    }
    if (waited == WaitResult::TimedOut || waited == WaitResult::Stopped) {
        lastError_ = waited == WaitResult::Stopped ? scpi::socket_error::kStopped
                                                   : scpi::socket_error::kTimedOut;
        return -1;
    }
    if (socket_.bytesToWrite() != 0) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        return -1;
    }
    return length;
}

int CTimedSocket::Receive(char* buffer, int capacity, qint64 waitLimitMs) {
    if (!BeginCall()) {
        return -1;
    }
    if (socket_.bytesAvailable() == 0 && IsConnected()) {
        const qint64 n = FastReceive(buffer, capacity);
        if (n >= 0) {
            return static_cast<int>(n);  // bytes, or 0 for the peer's close
        }
        if (n == kFastDestroyed) {
            return -1;
        }
        if (n == kFastFailed) {
            return -1;
        }
    }
    if (socket_.bytesAvailable() == 0 && IsConnected()) {
        const WaitResult waited = WaitUntil(
            [this] { return socket_.bytesAvailable() > 0 || !IsConnected(); }, waitLimitMs);
        if (waited == WaitResult::Destroyed) {
            return -1;
        }
        if (waited == WaitResult::TimedOut || waited == WaitResult::Stopped) {
            timedOut_ = waited == WaitResult::TimedOut;
            lastError_ = waited == WaitResult::Stopped ? scpi::socket_error::kStopped
                                                       : scpi::socket_error::kTimedOut;
            return -1;
        }
    }
    if (socket_.bytesAvailable() == 0) {
        // The peer closed the connection (or it was closed here): an empty receive.
        return 0;
    }
    const qint64 n = socket_.read(buffer, capacity);
    if (n < 0) {
        lastError_ = scpi::SocketErrorCode(socket_.error());
        return -1;
    }
    return static_cast<int>(n);
}

qint64 CTimedSocket::FastReceive(char* buffer, int capacity) {
    const std::shared_ptr<bool> alive = alive_;
    if (LastPump().elapsed() >= kPumpIntervalMs) {
        busy_ = true;
        if (platform::InFiber()) {
            platform::YieldFiber();
        } else {
            QCoreApplication::processEvents();
        }
        if (!*alive) {
            return kFastDestroyed;
        }
        busy_ = false;
        LastPump().restart();
        if (socket_.bytesAvailable() > 0 || !IsConnected()) {
            return kFastNothing;  // the framework took it: read from its buffer
        }
    }
    const qintptr descriptor = socket_.socketDescriptor();
    // A fiber never blocks the thread: what has not arrived yet is waited for by suspending.
    if (!platform::WaitSocketReadable(descriptor, platform::InFiber() ? 0 : kFastWaitMs)) {
        return kFastNothing;
    }
    const qint64 n = platform::ReceiveNow(descriptor, buffer, capacity);
    if (n == platform::kSocketWouldBlock) {
        return kFastNothing;
    }
    if (n == platform::kSocketFailed) {
        lastError_ = scpi::socket_error::kConnectionReset;
        socket_.abort();
        return kFastFailed;
    }
    if (n == 0) {
        // The peer's close, seen here before the framework saw it: its state follows.
        socket_.abort();
    }
    return n;
}

bool CTimedSocket::WaitReadable(int ms) {
    if (busy_ || !IsConnected()) {
        return false;
    }
    return socket_.bytesAvailable() > 0 ||
           platform::WaitSocketReadable(socket_.socketDescriptor(), ms);
}

QByteArray CTimedSocket::TakePending(bool fromSystem) {
    if (busy_ || !socket_.isOpen()) {
        return {};
    }
    QByteArray pending = socket_.readAll();
    if (!fromSystem || !IsConnected()) {
        return pending;
    }
    // What is still in the system's buffer counts too, up to a bound against a flooding peer.
    char chunk[4096];
    while (pending.size() < kMaxPendingTake) {
        const qint64 n = platform::ReceiveNow(socket_.socketDescriptor(), chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        pending.append(chunk, n);
    }
    return pending;
}

void CTimedSocket::Close() {
    socket_.abort();
    Wake();
}

}  // namespace scpi
