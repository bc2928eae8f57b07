#pragma once

// A TCP peer on loopback for the link's tests: it answers each line it receives as the test's
// responder says (whole or in chunks, with delays, then optionally closing), and records every
// byte it received so a test can check the exact wire text. It runs on its own thread with
// plain POSIX sockets, so it shares nothing with the code under test.

#include <QByteArray>
#include <QList>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace testing_support {

struct PeerReply {
    QByteArray bytes;
    int chunkSize = 0;     // 0: everything in one send
    int delayMs = 0;       // before the first byte
    int chunkDelayMs = 0;  // between chunks
    bool closeAfter = false;
};

// Decides the reply to one received line (the line includes its LF); nothing = stay silent.
using PeerResponder = std::function<std::optional<PeerReply>(const QByteArray& line)>;

class ScriptedPeer {
public:
    explicit ScriptedPeer(PeerResponder responder);
    ~ScriptedPeer();

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    quint16 Port() const { return port_; }
    QByteArray Received() const;
    QList<QByteArray> ReceivedLines() const;
    int Connections() const { return connections_.load(); }
    // Polls until the peer has received at least this many lines (false on time-out).
    bool WaitForLines(int count, int timeoutMs) const;
    bool WaitForConnections(int count, int timeoutMs) const;

    // A responder from a table of exact lines; the error query answers "+0,"No error"" unless
    // the table says otherwise; other lines get no reply.
    static PeerResponder Table(std::map<QByteArray, PeerReply> replies);

    // A port on loopback where nothing listens.
    static quint16 ClosedPort();

private:
    void Run();
    void Serve(int client);
    bool SendReply(int client, const PeerReply& reply);
    bool SleepOrStop(int ms);

    PeerResponder responder_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    // Guards received_ and lines_, written by the peer's thread.
    mutable std::mutex mutex_;
    QByteArray received_;
    QList<QByteArray> lines_;
    std::thread thread_;
};

}  // namespace testing_support
