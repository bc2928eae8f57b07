// The metrics page's HTTP server on loopback: what it answers to which request, and a port it
// cannot have.

#include "cli/metrics_server.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include "cli/metrics_format.h"
#include "tests/integration/metrics/http_client.h"

namespace {

// Each test gets its own server on the default address, with a port the system picks, so tests do
// not compete for a fixed one.
class MetricsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Listen(cli::MetricsAddress{}, error)) << qPrintable(error);
        ASSERT_NE(server.Port(), 0);
    }

    // Counts the pages made, which tells a fresh page from a repeated one. It is declared before
    // the server, whose callback increments it, so it outlives that callback.
    int pages = 0;
    cli::CMetricsServer server{
        [this] { return QByteArray("page ") + QByteArray::number(++pages); }};
};

// The body must carry the number of the request: "page 1", then "page 2". A cached page would
// repeat the first.
TEST_F(MetricsServerTest, EachGetOfTheMetricsPathMakesThePageAfresh) {
    for (int k = 1; k <= 2; ++k) {
        const metrics_test::HttpReply reply = metrics_test::Request(server.Port(), "/metrics");
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, QByteArray(cli::kMetricsContentType));
        EXPECT_EQ(reply.body, QByteArray("page ") + QByteArray::number(k));
    }
}

// The path must match as a whole, so "/metricsx" and "/metrics/more" are both 404. A wrong method
// on the right path is 405 and names the allowed ones.
TEST_F(MetricsServerTest, OtherPathsAndMethodsAreRefused) {
    const struct {
        const char* path;
        QByteArray method;
        int status;
    } cases[] = {
        {"/", "GET", 404},
        {"/metricsx", "GET", 404},
        {"/metrics/more", "GET", 404},
        {"/favicon.ico", "GET", 404},
        {"/metrics", "POST", 405},
        {"/metrics", "PUT", 405},
        {"/metrics", "DELETE", 405},
    };
    for (const auto& c : cases) {
        const metrics_test::HttpReply reply =
            metrics_test::Request(server.Port(), QString::fromLatin1(c.path), c.method);
        ASSERT_TRUE(reply.answered) << c.path;
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << ' ' << c.path;
        if (c.status == 405) {
            EXPECT_EQ(reply.allow, QByteArray("GET, HEAD")) << c.method.constData();
        }
    }
    EXPECT_EQ(pages, 0) << "a refused request made no page";
}

TEST_F(MetricsServerTest, ATakenPortIsAnErrorWithItsReason) {
    cli::CMetricsServer second([] { return QByteArray(); });
    QString error;
    EXPECT_FALSE(second.Listen(
        cli::MetricsAddress{QHostAddress(QHostAddress::LocalHost), server.Port()}, error));
    EXPECT_TRUE(error.contains(QString::number(server.Port()))) << qPrintable(error);
    // A failed Listen leaves the port at 0, so a caller can tell that nothing is being served.
    EXPECT_EQ(second.Port(), 0);
    // The first server goes on serving.
    EXPECT_EQ(metrics_test::Request(server.Port(), "/metrics").status, 200);
}

// Bound to loopback only: another local address of the machine gets no answer.
TEST_F(MetricsServerTest, LoopbackByDefault) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), server.Port()))
        << "the port is free on another loopback address: " << qPrintable(probe.errorString());
}

}  // namespace
