#include "link/response_framer.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

using scpi::ReplyEnd;
using scpi::ReplyFraming;

struct FramingCase {
    const char* name;
    bool headerMode;
    QByteArray wire;
    QByteArray stored;
    ReplyFraming framing = {};
};

constexpr ReplyFraming kOneLineEnd{ReplyEnd::Line, 1};
constexpr ReplyFraming kCountedListEnd{ReplyEnd::List, 1};
constexpr ReplyFraming kSessionCatalogueEnd{ReplyEnd::List, 8};

// Every case is framed whole, split in two at every byte, and fed one byte at a time: a reply
// that arrives in pieces must never frame differently. Only a reply that tells nothing of its
// end frames by the chunk, so its rows hold no line feed before the last byte.
const FramingCase kCases[] = {
    {"Line", false, "+8194\n", "+8194"},
    {"SingleByte", false, "1\n", "1"},
    {"CrLf", false, "ON\r\n", "ON"},
    {"EmptyLine", false, "\n", ""},
    {"LoneCrKept", false, "a\rb\n", "a\rb"},
    {"HeaderModeLine", true, "plain text\n", "plain text"},
    {"Block", true, "#15ab\ncd", "#15ab\ncd"},
    {"BlockWithTrailingLineFeed", true, "#212hello\nworld\n", "#212hello\nworld\n"},
    // The line end after a definite-length block ends the message: it is not data.
    {"BlockThenLineFeed", true, "#13abc\n", "#13abc"},
    {"BlockThenCrLf", true, "#13abc\r\n", "#13abc"},
    {"BlockEndingInCrThenCrLf", true, "#13ab\r\r\n", "#13ab\r"},
    {"EmptyBlock", true, "#10", "#10"},
    {"EmptyBlockThenCrLf", true, "#10\r\n", "#10"},
    // "#0": an indefinite-length block, ended by its line end.
    {"IndefiniteBlock", true, "#0abc\n", "#0abc"},
    {"IndefiniteBlockCrLf", true, "#0abc\r\n", "#0abc"},
    {"EmptyIndefiniteBlock", true, "#0\n", "#0"},
    {"HashWithoutDigitsIsALine", true, "#ab\n", "#ab"},
    {"HashInLineMode", false, "#15ab\n", "#15ab"},
    // One-line kinds end at their first line feed, whatever follows.
    {"OneLine", false, "+0,\"No error\"\n", "+0,\"No error\"", kOneLineEnd},
    {"OneLineCrLf", false, "1\r\n", "1", kOneLineEnd},
    {"OneLineLoneCrKept", false, "a\rb\n", "a\rb", kOneLineEnd},
    {"OneLineInHeaderMode", true, "+0,\"No error\"\r\n", "+0,\"No error\"", kOneLineEnd},
    {"OneLineHashWithoutDigits", true, "#ab\n", "#ab", kOneLineEnd},
    // A list led by its count goes on past a line feed after a comma while items are missing.
    {"ListOnOneLine", false, "3,0,1,0\n", "3,0,1,0", kCountedListEnd},
    {"ListOverThreeLines", false, "3,0,\n1,\r\n0\r\n", "3,0,\n1,\r\n0", kCountedListEnd},
    {"ListLineFeedAfterTheCount", false, "2,\n7,8\n", "2,\n7,8", kCountedListEnd},
    {"ListCommaInQuotesIsNoSeparator", false, "2,\"a,b\",\nc\n", "2,\"a,b\",\nc", kCountedListEnd},
    {"ListQuotedItemsOverTwoLines", false, "2,\"LOS\",\n\"B1\"\n", "2,\"LOS\",\n\"B1\"",
     kCountedListEnd},
    {"ListCountAloneIsOneLine", false, "1\n", "1", kCountedListEnd},
    {"ListTrailingCommaOnceComplete", false, "2,5,6,\n", "2,5,6,", kCountedListEnd},
    {"CatalogueOverTwoLines", false, "2,\"S1\",0,2026,1,2,3,4,5,\n\"S2\",1,2026,1,3,3,4,5\n",
     "2,\"S1\",0,2026,1,2,3,4,5,\n\"S2\",1,2026,1,3,3,4,5", kSessionCatalogueEnd},
};

QByteArray Frame(const FramingCase& c, const QList<QByteArray>& chunks, bool* complete) {
    scpi::ResponseFramer framer(c.headerMode, c.framing);
    QByteArray sink;
    *complete = false;
    for (const QByteArray& chunk : chunks) {
        if (*complete) {
            // Only a block's line end may follow a complete response, and it is not stored.
            const QByteArray before = sink;
            EXPECT_TRUE(framer.Put(chunk.constData(), chunk.size(), sink));
            EXPECT_EQ(sink, before) << "bytes stored after the response was complete";
            continue;
        }
        *complete = framer.Put(chunk.constData(), chunk.size(), sink);
        EXPECT_EQ(framer.Consumed(), chunk.size()) << "bytes of the reply left for the next one";
    }
    EXPECT_EQ(framer.StrayBytes(), 0);
    return sink;
}

TEST(ResponseFramer, FramesAlikeHoweverTheReplyIsSplit) {
    for (const FramingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        bool complete = false;
        EXPECT_EQ(Frame(c, {c.wire}, &complete), c.stored);
        EXPECT_TRUE(complete);

        for (qsizetype cut = 1; cut < c.wire.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(Frame(c, {c.wire.left(cut), c.wire.mid(cut)}, &complete), c.stored);
            EXPECT_TRUE(complete);
        }

        QList<QByteArray> bytes;
        for (char b : c.wire) {
            bytes.append(QByteArray(1, b));
        }
        EXPECT_EQ(Frame(c, bytes, &complete), c.stored);
        EXPECT_TRUE(complete);
    }
}

// Replies to queries sent back to back come in one chunk: a reply that ends where its bytes say
// leaves the rest to the next one.
TEST(ResponseFramer, LeavesWhatFollowsToTheNextReply) {
    const struct {
        ReplyFraming framing;
        QByteArray wire;
        QByteArray stored;
        QByteArray rest;
    } cases[] = {
        {kOneLineEnd, "1\n+0,\"No error\"\n", "1", "+0,\"No error\"\n"},
        {kOneLineEnd, "1\r\n0\r\n", "1", "0\r\n"},
        {kCountedListEnd, "2,5,\n6\n+0,\"No error\"\n", "2,5,\n6", "+0,\"No error\"\n"},
        {kCountedListEnd, "2,5,6\n1,7\n", "2,5,6", "1,7\n"},
        // Without a count, a list is one line.
        {kCountedListEnd, "x,\ny\n", "x,", "y\n"},
    };
    for (const auto& c : cases) {
        scpi::ResponseFramer framer(false, c.framing);
        QByteArray sink;
        EXPECT_TRUE(framer.Put(c.wire.constData(), c.wire.size(), sink)) << c.wire.constData();
        EXPECT_EQ(sink, c.stored);
        EXPECT_EQ(c.wire.mid(framer.Consumed()), c.rest);
        EXPECT_EQ(framer.StrayBytes(), 0);
    }
}

TEST(ResponseFramer, LineFeedInsideAChunkDoesNotEndALine) {
    scpi::ResponseFramer framer(false);
    QByteArray sink;
    EXPECT_FALSE(framer.Put("ab\ncd", 5, sink));
    EXPECT_TRUE(framer.Put("e\n", 2, sink));
    EXPECT_EQ(sink, QByteArray("ab\ncde"));
}

TEST(ResponseFramer, BlockCountsOnlyItsPayload) {
    scpi::ResponseFramer framer(true);
    QByteArray sink;
    const QByteArray header = "#3128";
    EXPECT_FALSE(framer.Put(header.constData(), header.size(), sink));
    const QByteArray payload(127, '\n');
    EXPECT_FALSE(framer.Put(payload.constData(), payload.size(), sink));
    EXPECT_TRUE(framer.Put("x", 1, sink));
    EXPECT_TRUE(framer.BlockMode());
    EXPECT_EQ(framer.Expected(), 128);
    EXPECT_EQ(framer.PayloadReceived(), 128);
    EXPECT_EQ(sink, header + payload + "x");
}

TEST(ResponseFramer, KnowsWhetherABlocksLineEndHasArrived) {
    const struct {
        QByteArray wire;
        bool pending;
        qint64 stray;
    } cases[] = {
        {"#13abc", true, 0},
        {"#13abc\r", true, 0},
        {"#13abc\n", false, 0},
        {"#13abc\r\n", false, 0},
        {"#13abcxy\n", false, 2},  // bytes where the line end belongs
                                   // are dropped, not stored
        {"#13abc\nmore", false, 4},
        {"#0abc\n", false, 0},
    };
    for (const auto& c : cases) {
        scpi::ResponseFramer framer(true);
        QByteArray sink;
        EXPECT_TRUE(framer.Put(c.wire.constData(), c.wire.size(), sink)) << c.wire.constData();
        EXPECT_EQ(framer.TerminatorPending(), c.pending) << c.wire.constData();
        EXPECT_EQ(framer.StrayBytes(), c.stray) << c.wire.constData();
        EXPECT_TRUE(sink == "#13abc" || sink == "#0abc") << sink.constData();
    }
}

TEST(ResponseFramer, IndefiniteBlockCountsItsPayload) {
    scpi::ResponseFramer framer(true);
    QByteArray sink;
    EXPECT_FALSE(framer.Put("#0ab", 4, sink));
    EXPECT_TRUE(framer.BlockMode());
    EXPECT_TRUE(framer.Indefinite());
    EXPECT_EQ(framer.Expected(), 0);
    EXPECT_TRUE(framer.Put("cd\n", 3, sink));
    EXPECT_EQ(framer.PayloadReceived(), 4);
    EXPECT_EQ(sink, QByteArray("#0abcd"));
}

TEST(ResponseFramer, UnfinishedReadKeepsWhatWasHeldBack) {
    scpi::ResponseFramer line(false);
    QByteArray sink;
    EXPECT_FALSE(line.Put("abc\r", 4, sink));
    line.Finish(sink);
    EXPECT_EQ(sink, QByteArray("abc\r"));

    scpi::ResponseFramer block(true);
    QByteArray partial;
    EXPECT_FALSE(block.Put("#31", 3, partial));
    block.Finish(partial);
    EXPECT_EQ(partial, QByteArray("#31"));
}

}  // namespace
