#pragma once

// A TCP stream socket whose connect, send and receive are coroutines: each suspends its caller
// for at most TimeoutSeconds while the thread's event loop serves everything else. One call
// waits at a time; a second call made while one waits fails at once with the in-progress error.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <coroutine>
#include <functional>

#include "platform/async.h"

namespace scpi {

class CTimedSocket : public QObject {
    Q_OBJECT

public:
    explicit CTimedSocket(int timeoutSeconds, QObject* parent = nullptr);
    // Never destroy a socket while one of its calls is suspended: cancel it first (CancelWait)
    // and let the call end.
    ~CTimedSocket() override;

    // Each returns its result; on failure LastError() holds the code.
    QCoro::Task<bool> Connect(QString host, quint16 port);
    // Hands the bytes to the system without waiting; what it does not take now stays in the
    // framework's buffer until the socket drains (WritePending). False on failure.
    bool Write(const QByteArray& data);
    bool WritePending() const { return socket_.bytesToWrite() > 0; }
    // Waits, at most the time-out, until what Write left in the buffer has gone out.
    QCoro::Task<bool> Drain();
    class ReceiveAwaiter {
    public:
        ReceiveAwaiter(CTimedSocket& socket, char* buffer, int capacity, qint64 limitMs)
            : socket_(socket), buffer_(buffer), capacity_(capacity), limitMs_(limitMs) {}
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> waiter);
        int await_resume();

    private:
        friend class CTimedSocket;
        CTimedSocket& socket_;
        char* buffer_;
        int capacity_;
        qint64 limitMs_;
        int result_ = -1;
        bool suspended_ = false;
    };

    // Bytes received, 0 when the peer closed, or -1; waits at most the time-out, or waitLimitMs
    // when that is shorter. buffer must outlive the wait: the caller awaits it at once. An
    // awaiter rather than a task: a reply costs no coroutine of its own, and the waiter is
    // resumed only once bytes, a close, the limit, a cancel or a stop ended the wait.
    [[nodiscard]] ReceiveAwaiter Receive(char* buffer, int capacity, qint64 waitLimitMs = -1) {
        return ReceiveAwaiter(*this, buffer, capacity, waitLimitMs);
    }
    // Waits at most ms for something to arrive: true when bytes are there to take, false on
    // silence, a close, a cancel or a stop.
    QCoro::Task<bool> WaitReadable(qint64 ms);
    void Close();
    // A pending wait ends at once as stopped; nothing when none waits.
    void CancelWait();

    // Takes whatever has already arrived without waiting (nothing while a call waits): what the
    // framework buffered, and with fromSystem what is still in the system's buffer.
    QByteArray TakePending(bool fromSystem);

    bool IsBusy() const { return busy_; }
    bool TimedOut() const { return timedOut_; }
    int LastError() const { return lastError_; }
    int TimeoutSeconds() const { return timeoutSeconds_; }
    bool IsConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // Reads the "SocketTimeout" setting: 20 seconds when missing.
    static int ConfiguredTimeoutSeconds();

    // A stop request of the program: every wait of this thread's sockets and every
    // platform::Delay ends at once, and every later call fails at once with the stopped error,
    // so the shutdown never waits on a silent instrument.
    static void StopAllWaits();
    static bool StopRequested();
    // Lets calls wait again (a test that went through a stop).
    static void ClearStop();

    // Whether one of this thread's sockets is delivering a signal right now: a socket must then
    // be released with deleteLater, since the framework's code is still on the stack.
    static bool Delivering();

private:
    using End = platform::CWaitPoint::End;

    bool BeginCall();
    // The failure code for a wait that did not end in a signal.
    void NoteEnd(End end);
    // Waits until done() holds, at most limitMs: Woken when it holds, TimedOut past the limit,
    // Cancelled or Stopped when the wait was ended so.
    QCoro::Task<End> WaitUntil(std::function<bool()> done, qint64 limitMs);
    void OnSignal();
    // What has arrived, without waiting: bytes taken, 0 when closed, -1 on an error, or
    // kNothingYet.
    int TakeArrived(char* buffer, int capacity);
    static constexpr int kNothingYet = -2;
    static constexpr qsizetype kMaxPendingTake = 1024 * 1024;

    QTcpSocket socket_;
    platform::CWaitPoint wait_;
    int timeoutSeconds_;
    bool busy_ = false;
    bool timedOut_ = false;
    int lastError_ = 0;
    // The socket signalled that something came since it was last read dry.
    bool readable_ = false;
    // The receive that waits: the socket's signals take its bytes before it is resumed.
    ReceiveAwaiter* receiving_ = nullptr;
};

}  // namespace scpi
