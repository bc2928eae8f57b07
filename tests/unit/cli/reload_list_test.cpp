// The instrument list as a reload reads it from a real file: taken whole with the lines it
// refuses kept, or refused as a whole with the reason.

#include "cli/fleet_reload.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The middle line has an empty name and is refused without spoiling the list. The first line ends
// in CR LF and the others in a bare line feed, so both endings are read.
TEST(ReloadList, AWholeListIsTakenWithItsRefusedLinesKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("IP=10.0.0.1,Addr=1,Name=A\r\nName=,Addr=1\nIP=10.0.0.2,Addr=1,Name=B\n");
    // Closing writes out what QFile still buffers; without it the reader could find the file
    // empty.
    file.close();
    const session::CSessionContext context;
    const cli::ReloadedList list = cli::ReadListForReload(path, context);
    ASSERT_FALSE(list.refusal.has_value()) << qPrintable(*list.refusal);
    ASSERT_EQ(list.instruments.size(), 2U);
    // B was on the third line but has index 1: a refused line leaves no gap.
    EXPECT_EQ(list.instruments[1]->Name(), QStringLiteral("B"));
    EXPECT_EQ(list.refusals.keptLines, QStringList{QStringLiteral("Name=,Addr=1")});
}

TEST(ReloadList, AListThatCannotBeReadIsRefused) {
    QTemporaryDir dir;
    // A folder exists under its name yet cannot be read as a file, which makes it a different
    // failure from the missing path.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const session::CSessionContext context;
    for (const QString& name : {QStringLiteral("missing"), QStringLiteral("folder")}) {
        SCOPED_TRACE(qPrintable(name));
        const cli::ReloadedList list = cli::ReadListForReload(dir.filePath(name), context);
        ASSERT_TRUE(list.refusal.has_value());
        EXPECT_TRUE(list.refusal->startsWith(QStringLiteral("it cannot be read")))
            << qPrintable(*list.refusal);
        EXPECT_TRUE(list.instruments.empty());
    }
}

TEST(ReloadList, OnlyBytesThatEndTheirLastLineAreWhole) {
    // ListNotWhole gives a reason, or no value when the bytes are whole. The NUL row passes its
    // length of 10, since otherwise the array would end at the first NUL and read as the whole
    // list "Name=A\n".
    const struct {
        const char* name;
        QByteArray bytes;
        bool whole;
    } cases[] = {
        {"one line", "Name=A\n", true},
        {"CR LF", "Name=A\r\n", true},
        {"nothing", "", false},
        {"blanks", " \r\n\n", false},
        {"last line open", "Name=A\nName=B", false},
        {"NUL bytes", QByteArray("Name=A\n\0\0\n", 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!cli::ListNotWhole(c.bytes).has_value(), c.whole);
    }
}

}  // namespace
