// The metrics server against clients that send too much, too slowly or too often, over real
// loopback connections: the bounds of a request, the idle time, the number of connections, HEAD,
// the HTTP versions and the connection's end as the client asks for it.

#include "cli/metrics_server.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "cli/metrics_format.h"
#include "tests/support/wait_until.h"

using testing_support::WaitUntil;

namespace {

// Long enough that no test but those of idleness sees a connection closed for it.
constexpr int kPatientMs = 120000;
constexpr int kIdleMs = 1000;

cli::MetricsServerLimits TestLimits(int idleMs = kPatientMs) {
    cli::MetricsServerLimits limits;
    limits.idleMs = idleMs;
    limits.connections = 4;
    return limits;
}

QByteArray Page() {
    return QByteArray("linescope_up 1\n");
}

struct Answer {
    int status = 0;
    QByteArray head;  // status line and headers, in lower case
    QByteArray body;
    QByteArray Header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            if (line.startsWith(name + ':')) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }
};

// A client that sends exact bytes and splits what comes back into answers.
class RawClient {
public:
    RawClient() {
        QObject::connect(&socket_, &QTcpSocket::connected, [this] { connected_ = true; });
    }
    // True once connected, even when the server has closed the connection again meanwhile.
    bool Connect(quint16 port) {
        socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return WaitUntil([this] { return connected_; });
    }
    // expectBody: false for a HEAD, whose answer names a length but carries nothing.
    void Send(const QByteArray& bytes, bool expectBody = true) {
        socket_.write(bytes);
        expectBody_.push_back(expectBody);
    }
    void SendMore(const QByteArray& bytes) { socket_.write(bytes); }
    bool WaitAnswers(int count, int timeoutMs = 10000) {
        return WaitUntil(
                   [&] {
                       Take();
                       return static_cast<int>(answers_.size()) >= count || Closed();
                   },
                   timeoutMs) &&
               static_cast<int>(answers_.size()) >= count;
    }
    bool WaitClosed(int timeoutMs = 10000) {
        return WaitUntil(
            [&] {
                Take();
                return Closed();
            },
            timeoutMs);
    }
    bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    const std::vector<Answer>& Answers() const { return answers_; }
    QTcpSocket& Socket() { return socket_; }

private:
    void Take() {
        received_ += socket_.readAll();
        for (;;) {
            const qsizetype end = received_.indexOf("\r\n\r\n");
            if (end < 0 || expectBody_.empty()) {
                return;
            }
            Answer answer;
            answer.head = received_.left(end).toLower();
            answer.status = answer.head.mid(9, 3).toInt();
            const qsizetype length =
                expectBody_.front() ? answer.Header("content-length").toLongLong() : 0;
            if (received_.size() < end + 4 + length) {
                return;
            }
            answer.body = received_.mid(end + 4, length);
            received_.remove(0, end + 4 + length);
            expectBody_.erase(expectBody_.begin());
            answers_.push_back(answer);
        }
    }

    QTcpSocket socket_;
    bool connected_ = false;
    QByteArray received_;
    std::vector<bool> expectBody_;
    std::vector<Answer> answers_;
};

class MetricsServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Listen(cli::MetricsAddress{}, error)) << qPrintable(error);
        ASSERT_TRUE(impatient.Listen(cli::MetricsAddress{}, error)) << qPrintable(error);
    }

    cli::CMetricsServer server{Page, TestLimits()};
    cli::CMetricsServer impatient{Page, TestLimits(kIdleMs)};
};

// Each request alone on a connection: its answer, and whether the server then ends the
// connection (the client asked it to, or what it sent cannot be read on from).
TEST_F(MetricsServerLimitsTest, EachRequestIsAnsweredAndTheConnectionEndsWhenItMust) {
    const cli::MetricsServerLimits limits = TestLimits();
    const struct {
        const char* name;
        QByteArray request;
        int status;
        bool closes;
    } cases[] = {
        {"plain GET", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
        {"asks to close", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 200, true},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200, true},
        {"HTTP/1.0 keep-alive", "GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200,
         false},
        {"other path", "GET /other HTTP/1.1\r\n\r\n", 404, false},
        {"unknown version", "GET /metrics HTTP/9.9\r\n\r\n", 505, true},
        {"not HTTP", "hello there\r\n\r\n", 400, true},
        {"request line too long",
         "GET /metrics?" + QByteArray(limits.requestLineBytes, 'q') + " HTTP/1.1\r\n\r\n", 414,
         true},
        {"ten megabytes of URL, never ended", "GET /" + QByteArray(10 * 1024 * 1024, 'u'), 414,
         true},
        {"headers too long",
         "GET /metrics HTTP/1.1\r\nX-Big: " + QByteArray(limits.headBytes, 'h') + "\r\n\r\n", 431,
         true},
        {"ten megabytes of a header, never ended",
         "GET /metrics HTTP/1.1\r\nX-Big: " + QByteArray(10 * 1024 * 1024, 'h'), 431, true},
        {"GET with a body", "GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413, true},
        // Answered at once: the server does not wait for, or keep, a body it will not take.
        {"POST of 100 MB, its body never sent",
         "POST /metrics HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n", 413, true},
        {"POST with a coded body", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         413, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        client.Send(c.request);
        ASSERT_TRUE(client.WaitAnswers(1));
        const Answer& answer = client.Answers().front();
        EXPECT_EQ(answer.status, c.status) << answer.head.constData();
        EXPECT_EQ(answer.Header("connection") == "close", c.closes) << answer.head.constData();
        if (c.closes) {
            EXPECT_TRUE(client.WaitClosed());
        } else {
            // Still served: a second request on the same connection is answered.
            client.Send("GET /metrics HTTP/1.1\r\n\r\n");
            ASSERT_TRUE(client.WaitAnswers(2));
            EXPECT_EQ(client.Answers()[1].status, 200);
        }
    }
}

// HEAD tells what GET would, without the page: the next answer on the connection starts right
// after its head. A refused method's small body is read past, so the request after it is served.
TEST_F(MetricsServerLimitsTest, HeadAndARefusedBodyLeaveTheConnectionInStep) {
    RawClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.Send("HEAD /metrics HTTP/1.1\r\n\r\n", false);
    client.Send("POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1");
    client.Send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.WaitAnswers(3));
    const std::vector<Answer>& answers = client.Answers();
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].Header("content-type"), QByteArray(cli::kMetricsContentType).toLower());
    EXPECT_EQ(answers[0].Header("content-length"), answers[2].Header("content-length"));
    EXPECT_EQ(answers[1].status, 405);
    EXPECT_EQ(answers[1].Header("allow"), QByteArray("get, head"));
    EXPECT_EQ(answers[2].status, 200);
    EXPECT_EQ(answers[2].body, Page());
}

// A connection without a whole request in the idle time is closed: one that says nothing, one
// that drips a request that never ends, one that stays open after its answer.
TEST_F(MetricsServerLimitsTest, IdleAndSlowConnectionsAreClosed) {
    RawClient silent;
    ASSERT_TRUE(silent.Connect(impatient.Port()));
    RawClient dripping;
    ASSERT_TRUE(dripping.Connect(impatient.Port()));
    dripping.Send("GET /metrics HTTP/1.1\r\n");
    RawClient answered;
    ASSERT_TRUE(answered.Connect(impatient.Port()));
    answered.Send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(answered.WaitAnswers(1));

    qsizetype dripped = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (!dripping.Closed()) {
                dripping.SendMore(dripped % 2 == 0 ? "X" : "\r\n");
                ++dripped;
            }
            return silent.WaitClosed(0) && dripping.WaitClosed(0) && answered.WaitClosed(0);
        },
        20000));
    EXPECT_LT(dripped, TestLimits().headBytes) << "closed by its size, not by its slowness";
    EXPECT_TRUE(WaitUntil([&] { return impatient.ConnectionCount() == 0; }));
}

// A client that goes on sending after its answer, and does not go when the answer says so, is
// cut off instead of being read for ever.
TEST_F(MetricsServerLimitsTest, APeerThatKeepsSendingAfterItsAnswerIsCutOff) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(impatient.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const QByteArray head = "POST /metrics HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n";
    ASSERT_EQ(::send(fd, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL),
              head.size());
    const QByteArray chunk(16 * 1024, 'b');
    QByteArray received;
    bool cut = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                received.append(buffer, static_cast<qsizetype>(got));
            }
            cut = got < 0 && errno == ECONNRESET;
            if (!cut && ::send(fd, chunk.constData(), static_cast<size_t>(chunk.size()),
                               MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                cut = errno == EPIPE || errno == ECONNRESET;
            }
            return cut;
        },
        30000));
    ::close(fd);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 413 ")) << received.left(200).constData();
    EXPECT_TRUE(WaitUntil([&] { return impatient.ConnectionCount() == 0; }));
}

// Past the cap a new connection is closed as it comes; those within it are served, and a place
// that comes free serves the next.
TEST_F(MetricsServerLimitsTest, ConnectionsPastTheCapAreClosed) {
    const int cap = TestLimits().connections;
    std::vector<std::unique_ptr<RawClient>> open;
    for (int k = 0; k < cap; ++k) {
        open.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(open.back()->Connect(server.Port()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == cap; }));
    RawClient extra;
    ASSERT_TRUE(extra.Connect(server.Port()));
    extra.Send("GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(extra.WaitClosed());
    EXPECT_TRUE(extra.Answers().empty());
    EXPECT_EQ(server.ConnectionCount(), cap);

    open.front()->Send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(open.front()->WaitAnswers(1));
    EXPECT_EQ(open.front()->Answers().front().status, 200);
    open.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == cap - 1; }));
    RawClient next;
    ASSERT_TRUE(next.Connect(server.Port()));
    next.Send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(next.WaitAnswers(1));
    EXPECT_EQ(next.Answers().front().status, 200);
}

}  // namespace
