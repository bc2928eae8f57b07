/*
 * Checks the text that identifies this client: a hardware address in one normal form, or the host
 * name when there is no address.
 */
#include "app/client_identifier.h"

#include <gtest/gtest.h>

#include "platform/host_identity.h"

using app::ClientIdentifier;
using app::ClientIdentifierFrom;

namespace {

TEST(ClientIdentifier, HardwareAddressForms) {
    // Only six hex pairs, not all zero, give a result; five pairs, eight pairs or "zz" give empty
    // text.
    const std::pair<const char*, const char*> cases[] = {
        {"00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E"},
        {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E"},
        {"00:00:00:00:00:00", ""},
        {"", ""},
        {"00:1a:2b:3c:4d", ""},
        {"00:1a:2b:3c:4d:5e:6f:70", ""},
        {"zz:1a:2b:3c:4d:5e", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(platform::FormatHardwareAddress(QString::fromLatin1(in)),
                  QString::fromLatin1(out))
            << in;
    }
}

TEST(ClientIdentifier, HostNameWhenNoAdapter) {
    EXPECT_EQ(ClientIdentifierFrom(QString(), QStringLiteral("pc7")), QStringLiteral("pc7"));
    EXPECT_EQ(ClientIdentifierFrom(QStringLiteral("00-1A-2B-3C-4D-5E"), QStringLiteral("pc7")),
              QStringLiteral("00-1A-2B-3C-4D-5E"));
}

// The result varies by machine, so only its kind is checked: formatting an unusable address would
// give empty text.
TEST(ClientIdentifier, OfThisMachineIsAnAddressOrTheHostName) {
    const QString id = ClientIdentifier();
    EXPECT_TRUE(id == platform::HostName() || !platform::FormatHardwareAddress(id).isEmpty())
        << qPrintable(id);
}

}  // namespace
