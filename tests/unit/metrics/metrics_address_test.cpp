/*
 * Runs texts through the metrics address parser and checks either the address and port it gives or
 * that a refusal comes with an error text.
 */
#include "cli/metrics_server.h"

#include <gtest/gtest.h>

namespace {

TEST(MetricsAddress, Forms) {
    // A port without a host means loopback. An IPv6 host needs brackets, since "::1:9464" is
    // itself a valid IPv6 address. Port 0 is accepted; 65536 is one more than a quint16 holds.
    const struct {
        const char* text;
        bool ok;
        QHostAddress address;
        quint16 port;
    } cases[] = {
        {"9464", true, QHostAddress(QHostAddress::LocalHost), 9464},
        {":9464", true, QHostAddress(QHostAddress::LocalHost), 9464},
        {"0", true, QHostAddress(QHostAddress::LocalHost), 0},
        {"0.0.0.0:9464", true, QHostAddress(QStringLiteral("0.0.0.0")), 9464},
        {"127.0.1.7:80", true, QHostAddress(QStringLiteral("127.0.1.7")), 80},
        {"[::1]:9464", true, QHostAddress(QHostAddress::LocalHostIPv6), 9464},
        {"[::]:9464", true, QHostAddress(QStringLiteral("::")), 9464},
        {"::1:9464", false, {}, 0},
        {"localhost:9464", false, {}, 0},
        {"127.0.0.1:", false, {}, 0},
        {"127.0.0.1", false, {}, 0},
        {"65536", false, {}, 0},
        {"-1", false, {}, 0},
        {"", false, {}, 0},
        {"94 64", false, {}, 0},
    };
    for (const auto& c : cases) {
        QString error;
        const auto parsed = cli::ParseMetricsAddress(QString::fromLatin1(c.text), error);
        // Must stop the test on a mismatch, because the optional is dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed->address, c.address) << c.text;
            EXPECT_EQ(parsed->port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

}  // namespace
