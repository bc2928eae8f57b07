/*
 * Checks two lookups: one turns a Windows Sockets error number into its message text, compared
 * character by character, and the other turns a Qt socket error into such a number, so the two can
 * be chained.
 */
#include "link/socket_error.h"

#include <gtest/gtest.h>

namespace {

TEST(SocketError, TextsKeepTheirTrailingBlanks) {
    EXPECT_EQ(scpi::SocketErrorText(10061),
              QLatin1String("WSAECONNREFUSED - The attempt to connect was rejected. "));
    EXPECT_EQ(scpi::SocketErrorText(10036),
              QLatin1String("WSAEINPROGRESS - A blocking Windows Sockets call is in progress. "));
    EXPECT_EQ(
        scpi::SocketErrorText(10060),
        QLatin1String(
            "WSAETIMEDOUT - Attempt to connect timed out without establishing a connection. "));
    // Two texts of the table end without a blank.
    EXPECT_EQ(scpi::SocketErrorText(10047),
              QLatin1String("WSAEAFNOSUPPORT - Addresses in the specified family cannot be used "
                            "with this socket."));
    EXPECT_EQ(
        scpi::SocketErrorText(10093),
        QLatin1String(
            "WSANOTINITIALISED - A successful AfxSocketInit must occur before using this API."));
}

TEST(SocketError, CodesOutsideTheTableAreUnknown) {
    // 10054 and 11001 are real Winsock numbers, yet the table has no text for them, so they get
    // the same fallback as nonsense values such as -1.
    for (int code : {0, -1, 10054, 11001, 99999}) {
        EXPECT_EQ(scpi::SocketErrorText(code), QLatin1String("Unknown Reason")) << code;
    }
}

TEST(SocketError, QtErrorsMapOntoTheTable) {
    using E = QAbstractSocket::SocketError;
    EXPECT_EQ(scpi::SocketErrorCode(E::ConnectionRefusedError), 10061);
    EXPECT_EQ(scpi::SocketErrorCode(E::SocketTimeoutError), 10060);
    EXPECT_EQ(scpi::SocketErrorCode(E::NetworkError), 10051);
    // Winsock's own number for an unknown host, 11001, would read "Unknown Reason"; 10022 is
    // expected instead.
    EXPECT_EQ(scpi::SocketErrorCode(E::HostNotFoundError), 10022);
    EXPECT_EQ(scpi::SocketErrorCode(E::AddressInUseError), 10048);
    EXPECT_EQ(scpi::SocketErrorCode(E::SocketResourceError), 10024);
}

}  // namespace
