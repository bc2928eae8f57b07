/*
 * Sends and receives on a socket without blocking and waits for one to become readable, with
 * system errors reduced to two codes.
 */
#include "platform/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>

namespace platform {

namespace {

qint64 Result(ssize_t n) {
    if (n >= 0) {
        return n;
    }
    // An interrupted call moved no data, so it counts as one to try again.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kSocketWouldBlock
                                                                       : kSocketFailed;
}

}  // namespace

qint64 SendNow(qintptr descriptor, const char* data, qint64 length) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process.
    return Result(::send(static_cast<int>(descriptor), data, static_cast<size_t>(length),
                         MSG_DONTWAIT | MSG_NOSIGNAL));
}

qint64 ReceiveNow(qintptr descriptor, char* buffer, qint64 capacity) {
    return Result(
        ::recv(static_cast<int>(descriptor), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT));
}

bool WaitSocketReadable(qintptr descriptor, int ms) {
    pollfd entry{static_cast<int>(descriptor), POLLIN, 0};
    // A hang-up or socket error also counts, so the next receive can report it.
    return ::poll(&entry, 1, ms) > 0;
}

}  // namespace platform
