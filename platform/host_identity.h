#pragma once

// Who and where this program runs: the operator's login name, the PC's host name and the
// hardware address of its first network adapter.

#include <QString>

namespace platform {

// The operating-system login name; empty when it cannot be had.
QString LoginName();

QString HostName();

// The first non-loopback adapter's hardware address as six two-digit upper-case hexadecimal
// groups joined by "-"; empty when there is none.
QString FirstAdapterAddress();

// "aa:bb:cc:dd:ee:ff" (any case, ":" or "-") as "AA-BB-CC-DD-EE-FF"; empty unless six groups of
// two hexadecimal digits, or when all are zero.
QString FormatHardwareAddress(const QString& address);

}  // namespace platform
