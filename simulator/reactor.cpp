/*
 * Lets one Qt notifier stand for a whole epoll set. Sockets are registered with a handler, and
 * when the set's own descriptor turns readable, Dispatch fetches the ready events and passes each
 * to its handler. Epoll carries a token instead of the descriptor, and two maps lead from fd to
 * token and from token to handler. The net helpers work on plain descriptors and don't touch the
 * set, so Remove belongs before Close, while the number still names that socket.
 */
#include "simulator/reactor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

Reactor::Reactor() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) {
        return;
    }
    // An epoll descriptor polls as readable while a member has an event waiting.
    notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Reactor::Dispatch);
}

Reactor::~Reactor() {
    // Qt must stop watching the descriptor before it is closed.
    notifier_.reset();
    if (epoll_ >= 0) {
        ::close(epoll_);
    }
}

bool Reactor::Add(int fd, std::uint32_t events, Handler* handler) {
    // A fresh token per registration: if fd 7 is closed and reused within a batch, a leftover
    // event carries the old token and finds no handler.
    const std::uint64_t token = nextToken_++;
    epoll_event e{};
    e.events = events;
    e.data.u64 = token;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
        return false;
    }
    tokens_[fd] = token;
    handlers_[token] = handler;
    return true;
}

void Reactor::Modify(int fd, std::uint32_t events) {
    const auto it = tokens_.find(fd);
    if (it == tokens_.end()) {
        return;
    }
    epoll_event e{};
    e.events = events;
    // EPOLL_CTL_MOD replaces the user data too, so the token is supplied again.
    e.data.u64 = it->second;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
}

void Reactor::Remove(int fd) {
    const auto it = tokens_.find(fd);
    if (it == tokens_.end()) {
        return;
    }
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(it->second);
    tokens_.erase(it);
}

void Reactor::Dispatch() {
    epoll_event events[256];
    // Timeout 0 keeps Qt's loop from blocking; sockets beyond 256 stay ready for the next
    // activation.
    const int n = ::epoll_wait(epoll_, events, 256, 0);
    for (int i = 0; i < n; ++i) {
        // looked up per event: an earlier event of this batch may have removed the handler
        const auto it = handlers_.find(events[i].data.u64);
        if (it != handlers_.end()) {
            it->second->OnEvents(events[i].events);
        }
    }
}

namespace net {

int Listen(quint32 address, quint16 port, QString* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    // On failure errno is read before close can overwrite it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int Accept(int listener, QString* peer) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        *peer = QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(from.sin_port));
    }
    return fd;
}

quint16 LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    // Gives the port the kernel chose when Listen was asked for port 0.
    return ntohs(a.sin_port);
}

void SetNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Close(int fd, bool reset) {
    if (reset) {
        // Linger with a zero timeout makes close discard unsent data and send a reset.
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
}

}  // namespace net
}  // namespace sim
