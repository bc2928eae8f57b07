// The metrics server's reader of request heads: what it takes, what it refuses with which status,
// and that a head arriving in pieces reads as it does whole.

#include "cli/metrics_server.h"

#include <gtest/gtest.h>

using cli::HttpHeadParse;
using cli::MetricsServerLimits;
using Outcome = cli::HttpHeadParse::Outcome;

namespace {

// The limits are small so that short rows can overstep them one at a time. The other rows have to
// stay inside: the longest accepted request line, the one with the absolute target and its port,
// takes 37 of the 64 bytes.
MetricsServerLimits SmallLimits() {
    MetricsServerLimits limits;
    limits.requestLineBytes = 64;
    limits.headBytes = 256;
    limits.headerCount = 4;
    return limits;
}

// Rows are filled by position, and the defaults describe an HTTP/1.1 request without a body that
// keeps its connection. A row that sets a late field must spell out those before it: "body length"
// names keepAlive only to reach contentLength. For a refused row nothing after status is compared.
struct HeadCase {
    const char* name;
    QByteArray bytes;
    Outcome outcome;
    int status = 0;  // Refused
    QByteArray method = {};
    QByteArray path = {};
    bool keepAlive = true;
    qint64 contentLength = 0;
    bool chunked = false;
};

// Both table tests walk these rows. An accepted row must hold exactly one head with nothing behind
// it, because ExpectCase wants every byte consumed and the test in pieces wants each shorter
// prefix to be unfinished.
std::vector<HeadCase> Cases() {
    // With its slash this is 71 bytes, so "GET " and the path make 75 and pass the limit of 64
    // before any version or line end. That is why the unfinished row expects 414 as well, and not
    // a wait for more.
    const QByteArray longPath = "/" + QByteArray(70, 'a');
    return {
        {"plain GET", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::Head, 0, "GET",
         "/metrics"},
        {"bare line feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", Outcome::Head, 0, "GET",
         "/metrics"},
        {"blank lines before", "\r\n\r\nHEAD /metrics HTTP/1.1\r\n\r\n", Outcome::Head, 0, "HEAD",
         "/metrics"},
        {"query left out", "GET /metrics?name=x HTTP/1.1\r\n\r\n", Outcome::Head, 0, "GET",
         "/metrics"},
        {"absolute target", "GET http://host:9464/metrics HTTP/1.1\r\n\r\n", Outcome::Head, 0,
         "GET", "/metrics"},
        {"absolute target without path", "GET http://host HTTP/1.1\r\n\r\n", Outcome::Head, 0,
         "GET", "/"},
        {"close asked", "GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", Outcome::Head, 0,
         "GET", "/", false},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", Outcome::Head, 0, "GET", "/", false},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", Outcome::Head,
         0, "GET", "/", true},
        {"body length", "POST /metrics HTTP/1.1\r\nContent-Length:  12 \r\n\r\n", Outcome::Head, 0,
         "POST", "/metrics", true, 12},
        {"same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
         Outcome::Head, 0, "POST", "/", true, 3},
        {"transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Outcome::Head,
         0, "POST", "/", true, 0, true},
        {"unknown version", "GET /metrics HTTP/9.9\r\n\r\n", Outcome::Refused, 505},
        {"HTTP/2.0", "GET /metrics HTTP/2.0\r\n\r\n", Outcome::Refused, 505},
        {"HTTP/1.2", "GET /metrics HTTP/1.2\r\n\r\n", Outcome::Refused, 505},
        {"no version", "GET /metrics\r\n\r\n", Outcome::Refused, 400},
        {"version in lower case", "GET /metrics http/1.1\r\n\r\n", Outcome::Refused, 400},
        {"two blanks", "GET  /metrics HTTP/1.1\r\n\r\n", Outcome::Refused, 400},
        {"not a method", "G(T /metrics HTTP/1.1\r\n\r\n", Outcome::Refused, 400},
        {"asterisk target", "OPTIONS * HTTP/1.1\r\n\r\n", Outcome::Refused, 400},
        {"request line too long", "GET " + longPath + " HTTP/1.1\r\n\r\n", Outcome::Refused, 414},
        {"request line too long and unfinished", "GET " + longPath, Outcome::Refused, 414},
        {"head too long", "GET / HTTP/1.1\r\nX: " + QByteArray(260, 'v') + "\r\n\r\n",
         Outcome::Refused, 431},
        {"head too long and unfinished", "GET / HTTP/1.1\r\nX: " + QByteArray(260, 'v'),
         Outcome::Refused, 431},
        {"too many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n",
         Outcome::Refused, 431},
        {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", Outcome::Refused, 400},
        {"blank before colon", "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", Outcome::Refused,
         400},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", Outcome::Refused, 400},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", Outcome::Refused,
         400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Outcome::Refused, 400},
        {"lengths disagree", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         Outcome::Refused, 400},
        {"length and transfer coding",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         Outcome::Refused, 400},
    };
}

// The ASSERT leaves only this helper, so after a wrong outcome the calling loop still goes on to
// the next row.
void ExpectCase(const HeadCase& c, const HttpHeadParse& parse) {
    ASSERT_EQ(parse.outcome, c.outcome);
    // A refusal is judged by its status alone; the head's fields carry no expectation then.
    if (c.outcome == Outcome::Refused) {
        EXPECT_EQ(parse.status, c.status);
        return;
    }
    // Blank lines ahead of the request line count as consumed: the HEAD row has 4 such bytes, 22
    // of request line and 4 of line ends, so 30 are expected.
    EXPECT_EQ(parse.consumed, c.bytes.size());
    EXPECT_EQ(parse.head.method, c.method);
    EXPECT_EQ(parse.head.path, c.path);
    EXPECT_EQ(parse.head.keepAlive, c.keepAlive);
    EXPECT_EQ(parse.head.contentLength, c.contentLength);
    EXPECT_EQ(parse.head.chunked, c.chunked);
}

TEST(MetricsRequestHead, TakesWhatHttpOneAllowsAndRefusesTheRestWithItsStatus) {
    for (const HeadCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ExpectCase(c, cli::ParseHttpRequestHead(c.bytes, SmallLimits()));
    }
}

// Every prefix of a head asks for more, unless it already shows what is wrong; the whole then
// reads as in one piece.
TEST(MetricsRequestHead, AHeadInPiecesReadsAsItDoesWhole) {
    for (const HeadCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The cut runs from 0 to one byte short of the whole, so empty input must also ask for
        // more. Each call gets the bytes from the start again, not just the new piece.
        for (qsizetype cut = 0; cut < c.bytes.size(); ++cut) {
            const HttpHeadParse part = cli::ParseHttpRequestHead(c.bytes.first(cut), SmallLimits());
            // An early refusal is right only for a row that is refused in the end, and with the
            // same status. An accepted row refused at some cut falls through to the ASSERT below
            // and fails there.
            if (part.outcome == Outcome::Refused && c.outcome == Outcome::Refused) {
                EXPECT_EQ(part.status, c.status) << "cut at " << cut;
                break;
            }
            // This also catches a head reported as complete too soon: with only the last line feed
            // absent the answer is still NeedMore. Here the ASSERT stands in the test body, so a
            // failure ends the whole test and the later rows are not tried.
            ASSERT_EQ(part.outcome, Outcome::NeedMore) << "cut at " << cut;
        }
        ExpectCase(c, cli::ParseHttpRequestHead(c.bytes, SmallLimits()));
    }
}

// What follows the head (a body, the next request) is not part of it.
TEST(MetricsRequestHead, StopsAtTheEndOfTheHead) {
    // The three bytes "x=1" are the body that Content-Length announces, and a second request
    // follows at once, as on a connection that is kept open.
    const QByteArray head = "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    const HttpHeadParse parse =
        cli::ParseHttpRequestHead(head + "x=1GET /metrics HTTP/1.1\r\n\r\n", SmallLimits());
    ASSERT_EQ(parse.outcome, Outcome::Head);
    // The head is 45 bytes long. Counting the body too would give 48, and a reader that goes on
    // from there would miss the body.
    EXPECT_EQ(parse.consumed, head.size());
}

}  // namespace
