/*
 * Turns socket failures into numbers and numbers into operator text. SocketErrorCode folds Qt's
 * error values into the socket_error constants, and SocketErrorText looks such a number up in a
 * fixed table. The two can be chained: a refused connection becomes 10061 and then the
 * WSAECONNREFUSED text. Neither keeps state between calls, and input that matches nothing gets a
 * fallback instead of a failure.
 */
#include "link/socket_error.h"

namespace scpi {

QString SocketErrorText(int code) {
    // The trailing blanks belong to the texts: callers append them to their own messages.
    struct Entry {
        int code;
        const char* text;
    };
    // The codes are literals here, so they must stay equal to the constants in the header; 20001
    // to 20003 match kReplyTooLong, kReplyTooSlow and kStopped. Each code appears once, and the
    // rows are in no numeric order, which the row-by-row search allows.
    static constexpr Entry kTexts[] = {
        {10093, "WSANOTINITIALISED - A successful AfxSocketInit must occur before using this API."},
        {10050,
         "WSAENETDOWN - The Windows Sockets implementation detected that the network subsystem "
         "failed. "},
        {10048, "WSAEADDRINUSE - The specified address is already in use. "},
        {10036, "WSAEINPROGRESS - A blocking Windows Sockets call is in progress. "},
        {10049,
         "WSAEADDRNOTAVAIL - The specified address is not available from the local machine. "},
        {10047,
         "WSAEAFNOSUPPORT - Addresses in the specified family cannot be used with this socket."},
        {10061, "WSAECONNREFUSED - The attempt to connect was rejected. "},
        {10039, "WSAEDESTADDRREQ - A destination address is required. "},
        {10014, "WSAEFAULT - The nSockAddrLen argument is incorrect. "},
        {10022, "WSAEINVAL - Invalid host address. "},
        {10056, "WSAEISCONN - The socket is already connected. "},
        {10024, "WSAEMFILE - No more file descriptors are available. "},
        {10051, "WSAENETUNREACH - The network cannot be reached from this host at this time. "},
        {10055, "WSAENOBUFS - No buffer space is available. The socket cannot be connected. "},
        {10038, "WSAENOTSOCK - The descriptor is not a socket. "},
        {10060, "WSAETIMEDOUT - Attempt to connect timed out without establishing a connection. "},
        {20001,
         "Reply too long - the reply passed the limit for its kind; the connection was "
         "dropped. "},
        {20002,
         "Reply too slow - the reply did not end within its deadline; the connection was "
         "dropped. "},
        {20003, "Stopped - the program is shutting down. "},
        {10035,
         "WSAEWOULDBLOCK - The socket is marked as nonblocking and the connection cannot be "
         "completed immediately. "},
    };
    for (const Entry& entry : kTexts) {
        if (entry.code == code) {
            // The text is copied into a new QString, so the caller may append to it or change it
            // without touching the table.
            return QString::fromLatin1(entry.text);
        }
    }
    // Zero and kUnknown (-1) have no row and end here too.
    return QStringLiteral("Unknown Reason");
}

int SocketErrorCode(QAbstractSocket::SocketError error) {
    using E = QAbstractSocket::SocketError;
    switch (error) {
        case E::ConnectionRefusedError:
            return socket_error::kConnectionRefused;
        case E::RemoteHostClosedError:
            return socket_error::kConnectionReset;
        // An unresolvable name is reported as an invalid host address, as the connect call does
        // when the lookup of a host name fails.
        case E::HostNotFoundError:
            return socket_error::kInvalid;
        case E::SocketTimeoutError:
            return socket_error::kTimedOut;
        case E::NetworkError:
            return socket_error::kNetworkUnreachable;
        case E::SocketResourceError:
            return socket_error::kTooManyFiles;
        case E::AddressInUseError:
            return socket_error::kAddressInUse;
        case E::SocketAddressNotAvailableError:
            return socket_error::kAddressNotAvailable;
        case E::UnsupportedSocketOperationError:
            return socket_error::kAddressFamily;
        // The same code CTimedSocket gives a call made while another one waits.
        case E::UnfinishedSocketOperationError:
            return socket_error::kInProgress;
        case E::TemporaryError:
            return socket_error::kWouldBlock;
        // Qt's other values, such as its proxy and TLS errors, share -1, which SocketErrorText
        // shows as Unknown Reason.
        default:
            return socket_error::kUnknown;
    }
}

}  // namespace scpi
