#pragma once

// Direct calls on a connected stream socket's descriptor, for the one exchange a transaction
// makes: each is one system call and never blocks longer than asked. A socket framework's own
// buffered calls toggle its notifiers and copy through its buffer on every message, which costs
// more than the message on a loopback link.

#include <QtGlobal>

namespace platform {

// What a direct call did: bytes moved (0 for the peer's orderly close on a receive), or one of
// these.
inline constexpr qint64 kSocketWouldBlock = -1;
inline constexpr qint64 kSocketFailed = -2;

// Sends what the socket takes now without waiting.
qint64 SendNow(qintptr descriptor, const char* data, qint64 length);
// Receives what has arrived without waiting.
qint64 ReceiveNow(qintptr descriptor, char* buffer, qint64 capacity);
// Waits at most ms for the socket to become readable (or closed); true when it is.
bool WaitSocketReadable(qintptr descriptor, int ms);

}  // namespace platform
