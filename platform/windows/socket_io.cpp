#include "platform/socket_io.h"

#include <winsock2.h>

namespace platform {

namespace {

qint64 Result(int n) {
    if (n != SOCKET_ERROR) {
        return n;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
}

}  // namespace

// Sockets made by the framework are non-blocking, so these calls return at once.
qint64 SendNow(qintptr descriptor, const char* data, qint64 length) {
    return Result(::send(static_cast<SOCKET>(descriptor), data, static_cast<int>(length), 0));
}

qint64 ReceiveNow(qintptr descriptor, char* buffer, qint64 capacity) {
    return Result(::recv(static_cast<SOCKET>(descriptor), buffer, static_cast<int>(capacity), 0));
}

bool WaitSocketReadable(qintptr descriptor, int ms) {
    WSAPOLLFD entry{static_cast<SOCKET>(descriptor), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, ms) > 0;
}

}  // namespace platform
