#pragma once

// The socket error codes the program reports, with the operator-facing text of each. Codes keep
// the numbering instruments' users know from the Windows socket layer on every platform.

#include <QAbstractSocket>
#include <QString>

namespace scpi {

namespace socket_error {
inline constexpr int kNone = 0;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kInProgress = 10036;
inline constexpr int kNotSocket = 10038;
inline constexpr int kAddressFamily = 10047;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBuffers = 10055;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kInvalid = 10022;
inline constexpr int kTooManyFiles = 10024;
inline constexpr int kUnknown = -1;
// The program's own codes, outside the socket layer's range.
inline constexpr int kReplyTooLong = 20001;
inline constexpr int kReplyTooSlow = 20002;
inline constexpr int kStopped = 20003;
}  // namespace socket_error

// The text for a code; any code outside the table gives "Unknown Reason".
QString SocketErrorText(int code);

// The code for what Qt reported about a socket.
int SocketErrorCode(QAbstractSocket::SocketError error);

}  // namespace scpi
