// Reading a browser's request head: what is kept, what is refused, and the login form's parts.

#include <gtest/gtest.h>

#include "web/http_head.h"

namespace {

using web::HeadParse;

TEST(ParseRequestHead, KeepsPathQueryAndHeaders) {
    // Holds a blank line in front, a fragment, spare blanks around a value, a quoted cookie and
    // the first bytes of whatever follows the head.
    const QByteArray request =
        "\r\nGET /api/fleet?x=1#frag HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "Authorization:  Bearer abc \r\nCookie: a=1; linescope_session=\"ff\"\r\n\r\nnext";
    const HeadParse parse = web::ParseRequestHead(request, {});
    ASSERT_EQ(parse.outcome, HeadParse::Outcome::Head);
    EXPECT_EQ(parse.head.path, "/api/fleet");
    EXPECT_EQ(parse.head.query, "x=1");
    // Names are asked for in lower case, as the parser stores them so and Header compares exactly.
    EXPECT_EQ(parse.head.Header("authorization"), "Bearer abc");
    EXPECT_EQ(parse.head.Header("host"), "127.0.0.1:8080");
    EXPECT_EQ(parse.head.Header("missing"), "");
    // consumed includes the leading blank line and the empty line at the end, so the rest starts
    // right at the next bytes.
    EXPECT_EQ(request.mid(parse.consumed), "next");
    EXPECT_EQ(web::CookieValue(parse.head.Header("cookie"), "linescope_session"), "ff");
    EXPECT_EQ(web::CookieValue(parse.head.Header("cookie"), "a"), "1");
    // A cookie's whole name must match; this is just the start of one.
    EXPECT_FALSE(web::CookieValue(parse.head.Header("cookie"), "linescope"));
}

TEST(ParseRequestHead, RefusesWhatIsMalformedOrTooLarge) {
    web::WebLimits limits;
    // Small enough for short requests to pass them. "GET /" with 80 letters is 85 bytes, over 64
    // with or without its line end, so 414. The 300-byte header has a short request line but takes
    // the head over 256, so 431, as does a fourth header.
    limits.requestLineBytes = 64;
    limits.headBytes = 256;
    limits.headerCount = 3;
    const struct {
        QByteArray request;
        HeadParse::Outcome outcome;
        // 0 is expected where nothing is refused, so a status left on a good or unfinished head
        // fails too.
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", HeadParse::Outcome::NeedMore, 0},
        {"GET /" + QByteArray(80, 'a') + " HTTP/1.1\r\n\r\n", HeadParse::Outcome::Refused, 414},
        {"GET /" + QByteArray(80, 'a'), HeadParse::Outcome::Refused, 414},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(300, 'b') + "\r\n\r\n", HeadParse::Outcome::Refused,
         431},
        {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", HeadParse::Outcome::Refused,
         431},
        {"GET / HTTP/2.0\r\n\r\n", HeadParse::Outcome::Refused, 505},
        {"GET /\r\n\r\n", HeadParse::Outcome::Refused, 400},
        {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", HeadParse::Outcome::Refused, 400},
        {"POST /login HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         HeadParse::Outcome::Refused, 400},
        {"POST /login HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         HeadParse::Outcome::Refused, 400},
        {"GET ftp://x/ HTTP/1.1\r\n\r\n", HeadParse::Outcome::Refused, 400},
        {"GET http://host/metrics HTTP/1.0\r\n\r\n", HeadParse::Outcome::Head, 0},
    };
    for (const auto& c : cases) {
        const HeadParse parse = web::ParseRequestHead(c.request, limits);
        EXPECT_EQ(parse.outcome, c.outcome) << c.request.left(60).constData();
        EXPECT_EQ(parse.status, c.status) << c.request.left(60).constData();
    }
}

TEST(FormValue, DecodesTheLoginFormsField) {
    // "+" means a blank and %2B a plus sign, so the two must come out different.
    EXPECT_EQ(web::FormValue("a=1&token=abc%2Bd+e%26", "token"), "abc+d e&");
    // A field that is there but empty is a value; a missing one is not.
    EXPECT_EQ(web::FormValue("token=", "token"), "");
    EXPECT_FALSE(web::FormValue("tokens=1", "token"));
}

TEST(ParseWebAddress, TakesPortsAndNumericAddresses) {
    QString error;
    // A port alone leaves the address at its default, which is loopback.
    const auto loopback = web::ParseWebAddress(QStringLiteral("8080"), error);
    ASSERT_TRUE(loopback);
    EXPECT_TRUE(loopback->address.isLoopback());
    EXPECT_EQ(loopback->port, 8080);
    // Port 0 is accepted, and the brackets keep the address's own colons apart from the port's.
    const auto any = web::ParseWebAddress(QStringLiteral("[::]:0"), error);
    ASSERT_TRUE(any);
    EXPECT_FALSE(any->address.isLoopback());
    // In turn: a port above 65535, a host name where a numeric address is needed, an IPv6 address
    // without brackets, and no number at all.
    for (const char* bad : {"70000", "host.example:80", "::1:80", "x"}) {
        EXPECT_FALSE(web::ParseWebAddress(QLatin1String(bad), error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
