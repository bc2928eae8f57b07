#pragma once

// A TCP stream socket whose connect, send and receive each block for at most TimeoutSeconds
// while the thread's event loop keeps running, so timers and user input go on during a wait.
// Called from a fiber, a wait suspends only that fiber. A second blocking call made from inside
// that wait fails at once with the in-progress error.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <memory>

#include "platform/fiber.h"

class QEventLoop;

namespace scpi {

class CTimedSocket : public QObject {
    Q_OBJECT

public:
    explicit CTimedSocket(int timeoutSeconds, QObject* parent = nullptr);
    ~CTimedSocket() override;

    // Each returns its result; on failure LastError() holds the code.
    bool Connect(const QString& host, quint16 port);
    // Bytes accepted, or -1.
    int SendChunk(const char* data, int length);
    // Bytes received, 0 when the peer closed, or -1; waits at most the time-out, or waitLimitMs
    // when that is shorter.
    int Receive(char* buffer, int capacity, qint64 waitLimitMs = -1);
    void Close();

    // Takes whatever has already arrived without waiting (nothing while a call waits): what the
    // framework buffered, and with fromSystem what is still in the system's buffer.
    QByteArray TakePending(bool fromSystem);
    // Waits at most ms for something to arrive on this socket alone, without running the event
    // loop; for a byte that is known to be on its way.
    bool WaitReadable(int ms);

    bool IsBusy() const { return busy_; }
    bool TimedOut() const { return timedOut_; }
    int LastError() const { return lastError_; }
    int TimeoutSeconds() const { return timeoutSeconds_; }
    bool IsConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // Reads the "SocketTimeout" setting: 20 seconds when missing.
    static int ConfiguredTimeoutSeconds();

    // A stop request of the program: every wait of this thread's sockets ends at once, and
    // every later call fails at once with the stopped error, so the shutdown never waits on a
    // silent instrument.
    static void StopAllWaits();
    static bool StopRequested();
    // Lets calls wait again (a test that went through a stop).
    static void ClearStop();

private:
    enum class WaitResult { Done, TimedOut, Destroyed, Stopped };

    // Runs the event loop until done() holds, limitMs passes (the time-out when negative), a stop
    // is requested or this object is destroyed.
    template <typename Done>
    WaitResult WaitUntil(Done done, qint64 limitMs = -1);
    bool BeginCall();
    // Waits a short moment for a reply on this socket alone and reads it straight from the
    // system: bytes read, 0 for the peer's close, or one of the kFast values.
    qint64 FastReceive(char* buffer, int capacity);
    static constexpr qint64 kFastNothing = -1;
    static constexpr qint64 kFastFailed = -2;
    static constexpr qint64 kFastDestroyed = -3;
    static constexpr qsizetype kMaxPendingTake = 1024 * 1024;
    void Wake();

    QTcpSocket socket_;
    int timeoutSeconds_;
    bool busy_ = false;
    bool timedOut_ = false;
    int lastError_ = 0;
    QEventLoop* waitLoop_ = nullptr;
    // The fiber whose wait on this socket is suspended, if one is.
    platform::FiberRef waitFiber_;
    // Lets a wait notice that a handler it dispatched destroyed this socket.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scpi
