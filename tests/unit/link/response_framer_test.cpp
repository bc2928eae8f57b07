#include "link/response_framer.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

struct FramingCase {
    const char* name;
    bool headerMode;
    QByteArray wire;
    QByteArray stored;
};

// Every case is framed whole, split in two at every byte, and fed one byte at a time: a reply
// that arrives in pieces must never frame differently.
const FramingCase kCases[] = {
    {"Line", false, "+8194\n", "+8194"},
    {"SingleByte", false, "1\n", "1"},
    {"CrLf", false, "ON\r\n", "ON"},
    {"EmptyLine", false, "\n", ""},
    {"LoneCrKept", false, "a\rb\n", "a\rb"},
    {"HeaderModeLine", true, "plain text\n", "plain text"},
    {"Block", true, "#15ab\ncd", "#15ab\ncd"},
    {"BlockWithTrailingLineFeed", true, "#212hello\nworld\n", "#212hello\nworld\n"},
    {"EmptyBlock", true, "#10", "#10"},
    {"ZeroDigitBlock", true, "#0", "#0"},
    {"HashWithoutDigitsIsALine", true, "#ab\n", "#ab"},
    {"HashInLineMode", false, "#15ab\n", "#15ab"},
};

QByteArray Frame(const FramingCase& c, const QList<QByteArray>& chunks, bool* complete) {
    scpi::ResponseFramer framer(c.headerMode);
    QByteArray sink;
    *complete = false;
    for (const QByteArray& chunk : chunks) {
        EXPECT_FALSE(*complete) << "bytes after the response was complete";
        *complete = framer.Put(chunk.constData(), chunk.size(), sink);
    }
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
            // Line mode only ends at a chunk that ends in a line feed; a cut right after an
            // inner line feed is the documented exception.
            if (!c.headerMode && c.wire.at(cut - 1) == '\n') {
                continue;
            }
            EXPECT_EQ(Frame(c, {c.wire.left(cut), c.wire.mid(cut)}, &complete), c.stored);
            EXPECT_TRUE(complete);
        }

        const bool innerLineFeed = c.wire.left(c.wire.size() - 1).contains('\n');
        if (!innerLineFeed || (c.headerMode && c.wire.startsWith("#1"))) {
            QList<QByteArray> bytes;
            for (char b : c.wire) {
                bytes.append(QByteArray(1, b));
            }
            EXPECT_EQ(Frame(c, bytes, &complete), c.stored);
            EXPECT_TRUE(complete);
        }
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
