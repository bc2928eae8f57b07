#pragma once

// How this PC is known to instruments: the first network adapter's hardware address as six
// two-digit upper-case hexadecimal groups joined by "-", else the host name.

#include <QString>

namespace app {

QString ClientIdentifier();

// The rule on given texts, for the tests.
QString ClientIdentifierFrom(const QString& adapterAddress, const QString& hostName);

}  // namespace app
