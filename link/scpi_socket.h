#pragma once

// The transport of one instrument connection: connect with a bounded number of attempts, send
// one command text, read one complete response (a line, or a definite-length block in header
// mode). It knows nothing of SCPI beyond that.

#include <QByteArray>
#include <QString>
#include <memory>

#include "link/socket_log.h"

class CTimedSocket;

class CScpiSocket {
public:
    static constexpr quint16 kDefaultPort = 24789;
    static constexpr int kBufferSize = 1000;

    CScpiSocket();
    ~CScpiSocket();

    CScpiSocket(const CScpiSocket&) = delete;
    CScpiSocket& operator=(const CScpiSocket&) = delete;

    // A port of 0 keeps the current Port.
    bool Connect(const QString& host, quint16 port);
    bool Disconnect();
    // Writes the text exactly as given; the caller appends the line feed.
    bool Send(const QByteArray& text);
    // Appends one response to sink; returns sink's length afterwards (0 when nothing was read).
    quint32 Read(QByteArray& sink);

    // A reply that arrived after its read gave up would otherwise be taken for the reply of the
    // next command: a transaction drops what is already buffered before it sends.
    void DiscardStale();

    void SetHeaderMode(int mode) { headerMode_ = mode; }
    int HeaderModeValue() const { return headerMode_; }
    QString ErrorText() const;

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
    // True while one of its blocking calls waits (a nested call would be refused).
    bool IsBusy() const;
    bool TimedOut() const;
    const CSocketLog& Log() const { return log_; }

private:
    class Writer;

    bool WaitIdle() const;
    void DestroySocket();

    std::unique_ptr<Writer> writer_;
    CTimedSocket* socket_ = nullptr;  // owned; released with deleteLater while a call waits on it
    quint16 connectAttempts_ = 1;
    quint16 port_ = kDefaultPort;
    int lastError_ = 0;
    QString lastErrorText_;
    CSocketLog log_;
    int headerMode_ = 0;
    int timeoutSeconds_ = 0;
    char buffer_[kBufferSize] = {};
};
