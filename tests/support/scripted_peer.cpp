/*
 * Plays the far end of a TCP connection for a test, on a thread of its own. The thread takes one
 * client at a time, cuts what it sends into lines, records them and asks the responder for each
 * line's reply, which may be delayed, sent in chunks or followed by a close. The test's thread
 * reads the records under the mutex the peer's thread writes them under. A pipe that becomes
 * readable at the end wakes the thread from its waits for clients, input and delays.
 */
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "tests/support/wait_until.h"

namespace testing_support {

namespace {
// Port 0 leaves the choice of a free port to the system.
sockaddr_in Loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
}  // namespace

// Binds and listens before the thread starts, so the port is known and clients can connect as soon
// as the constructor is done.
ScriptedPeer::ScriptedPeer(PeerResponder responder) : responder_(std::move(responder)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = Loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe(stopPipe_) != 0) {
        stopPipe_[0] = stopPipe_[1] = -1;
    }
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // The flag is set before the byte wakes the thread. Nobody reads the byte, so the pipe stays
    // readable for every later poll. The join comes before the closes, as the thread still uses
    // the descriptors until then.
    stopping_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

quint16 ScriptedPeer::ClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);  // bound but never listened: connecting there is refused
    return ntohs(address.sin_port);
}

QByteArray ScriptedPeer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return QByteArray(received_.constData(), received_.size());  // its own, as below
}

QList<QByteArray> ScriptedPeer::ReceivedLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies of their own: a list sharing the peer's buffers would be counted down on the test's
    // thread and grown on the peer's, an order the thread checker cannot follow into Qt.
    QList<QByteArray> lines;
    lines.reserve(lines_.size());
    for (const QByteArray& line : lines_) {
        lines.append(QByteArray(line.constData(), line.size()));
    }
    return lines;
}

bool ScriptedPeer::WaitForLines(int count, int timeoutMs) const {
    // The test reads its own socket when it chooses, so this thread's events stay held.
    return testing_support::WaitUntil(
        [&] {
            // Locked for one look only: held during the whole wait, it would keep the peer from
            // adding the line waited for.
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_.size() >= count;
        },
        timeoutMs, testing_support::WaitEvents::Held);
}

bool ScriptedPeer::WaitForConnections(int count, int timeoutMs) const {
    return testing_support::WaitUntil([&] { return connections_.load() >= count; }, timeoutMs,
                                      testing_support::WaitEvents::Held);
}

PeerResponder ScriptedPeer::Table(std::map<QByteArray, PeerReply> replies) {
    // Keys are whole lines with their line end. The error query is answered with "no error" unless
    // the table has its own entry for it; another unknown line gets no reply, as from a silent
    // device.
    return [replies = std::move(replies)](const QByteArray& line) -> std::optional<PeerReply> {
        const auto it = replies.find(line);
        if (it != replies.end()) {
            return it->second;
        }
        if (line == ":syst:err?\n") {
            return PeerReply{"+0,\"No error\"\n"};
        }
        return std::nullopt;
    };
}

bool ScriptedPeer::SleepOrStop(int ms) {
    if (ms <= 0) {
        return !stopping_;
    }
    pollfd stop{stopPipe_[0], POLLIN, 0};
    // True means go on: the time passed (poll gives 0) and no stop came.
    return ::poll(&stop, 1, ms) == 0 && !stopping_;
}

void ScriptedPeer::Run() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        // Without this the system could join small chunks into one packet.
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++connections_;
        Serve(client);
        ::close(client);
    }
}

// False ends the connection: on a stop, a failed send, or a reply that asks for it.
bool ScriptedPeer::SendReply(int client, const PeerReply& reply) {
    if (!SleepOrStop(reply.delayMs)) {
        return false;
    }
    const qsizetype chunk =
        reply.chunkSize > 0 ? reply.chunkSize : qMax<qsizetype>(1, reply.bytes.size());
    // The delay goes between chunks: 10 bytes in chunks of 4 go as 4, 4 and 2, with two delays.
    for (qsizetype at = 0; at < reply.bytes.size(); at += chunk) {
        if (at > 0 && !SleepOrStop(reply.chunkDelayMs)) {
            return false;
        }
        const qsizetype n = qMin(chunk, reply.bytes.size() - at);
        // MSG_NOSIGNAL turns a client that has gone into an error instead of a signal that would
        // end the test program.
        if (::send(client, reply.bytes.constData() + at, static_cast<size_t>(n), MSG_NOSIGNAL) !=
            n) {
            return false;
        }
    }
    return !reply.closeAfter;
}

void ScriptedPeer::Serve(int client) {
    QByteArray pending;
    // What of pending holds no line end: a long line is searched once, not again with each chunk.
    qsizetype searched = 0;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        pending.append(buffer, n);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, n);
        }
        // Only the first search may skip ahead; once a line is removed the offsets no longer fit,
        // so the next starts at 0.
        for (qsizetype end = pending.indexOf('\n', searched); end >= 0;
             end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end + 1);
            pending.remove(0, end + 1);
            {
                // Recorded before it is answered, so a test that has the reply also finds the
                // line.
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.append(line);
            }
            // Called on the peer's thread, without the lock.
            if (const std::optional<PeerReply> reply = responder_(line)) {
                if (!SendReply(client, *reply)) {
                    return;
                }
            }
        }
        searched = pending.size();
    }
}

}  // namespace testing_support
