/*
 * Checks the wording and widths of the list columns, the tiling of windows and the stored form of
 * a window placement by calling the functions directly, without starting the program. Most tests
 * run a table of inputs and expected results and print the case that failed. The expected values
 * are written out as literals, so a change to a rule has to be carried over here by hand.
 */
#include "shell/views/view_texts.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>

#include "shell/frames/tiling.h"
#include "shell/frames/window_placement.h"

namespace shell {
namespace {

// The summary is a decimal sum of bits, with or without a plus sign. For example 16386 is 16384 +
// 2 and gives "Errors" and "Loss of signal", while 24582 is 16384 + 8192 + 4 + 2 and gives four
// texts. An empty summary gives no text, but 8 sets a bit that has no wording and so reads "No
// trouble".
TEST(ViewTexts, StatusSummaryInWords) {
    const struct {
        const char* summary;
        const char* text;
    } cases[] = {
        {"", ""},
        {"+0", "No trouble"},
        {"+2", "Loss of signal"},
        {"+16386", "Loss of signal, Errors"},
        {"24582", "Loss of signal, Frame loss, Pattern sync loss, Errors"},
        {"8", "No trouble"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusSummaryText(QString::fromLatin1(c.summary)), QString::fromLatin1(c.text))
            << c.summary;
    }
}

TEST(ViewTexts, ColumnsAndTheirMinimumWidths) {
    // A new column needs an entry in both tables: a missing one would be filled with 0 and fail
    // the comparison.
    const int minimum[kColumnCount] = {30, 25, 50, 50, 50, 35, 70, 50, 50, 50, 50};
    const int initial[kColumnCount] = {30, 25, 50, 50, 50, 35, 100, 100, 60, 100, 100};
    for (int column = 0; column < kColumnCount; ++column) {
        EXPECT_EQ(ColumnMinimumWidth(column), minimum[column]) << column;
        EXPECT_EQ(ColumnInitialWidth(column), initial[column]) << column;
    }
    EXPECT_EQ(ColumnTitle(1), QStringLiteral("Periodic logging upload"));
    EXPECT_EQ(ColumnTitle(10), QStringLiteral("Last Disconnect"));
}

TEST(ViewTexts, TextsAreCutWithThreeDots) {
    // The system font differs between machines, so the exact cut is not compared. What must hold
    // is that the dots count towards the 60 pixels and that text which fits is returned unchanged.
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const QString text = QStringLiteral("A rather long instrument name");
    EXPECT_EQ(ElideWithDots(text, metrics, 1000), text);
    const QString cut = ElideWithDots(text, metrics, 60);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("..."))) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), 60);
}

// For 601 pixels and three windows the tops step by 601 / 3 = 200 and each height is 201, so the
// last window ends at the bottom edge and neighbours overlap by one pixel. Minimised windows
// reserve rows first: at width 320 two icons of 160 fit side by side, so three need two rows, 2 *
// 26 + 1 = 53, which leaves 247 for the windows.
TEST(Tiling, WindowsShareTheHeightAndTheLastKeepsTheRest) {
    const struct {
        const char* name;
        QRect area;
        int windows;
        int minimised;
        std::vector<QRect> expected;
        int reserved;
    } cases[] = {
        {"three in 601",
         QRect(0, 0, 800, 601),
         3,
         0,
         {QRect(0, 0, 800, 201), QRect(0, 200, 800, 201), QRect(0, 400, 800, 201)},
         0},
        {"one", QRect(0, 0, 500, 300), 1, 0, {QRect(0, 0, 500, 300)}, 0},
        {"icons reserved",
         QRect(0, 0, 320, 300),
         2,
         3,
         {QRect(0, 0, 320, 124), QRect(0, 123, 320, 124)},
         53},
        {"all minimised", QRect(0, 0, 320, 300), 0, 2, {}, 27},
    };
    for (const auto& c : cases) {
        const TileLayout layout = TileWindows(c.area, c.windows, c.minimised, QSize(160, 26));
        EXPECT_EQ(layout.windows, c.expected) << c.name;
        EXPECT_EQ(layout.reservedHeight, c.reserved) << c.name;
    }
}

// The instrument list keeps the rows it needs beside a logging window, while each other window
// keeps its minimum.
TEST(Tiling, TheFirstWindowGetsTheHeightItWantsWhileTheOthersKeepTheirMinimum) {
    const struct {
        const char* name;
        int windows;
        int wants;
        std::vector<QRect> expected;
    } cases[] = {
        {"wants less than a share", 2, 200, {QRect(0, 0, 800, 300), QRect(0, 300, 800, 300)}},
        {"wants more: gets it", 2, 400, {QRect(0, 0, 800, 400), QRect(0, 400, 800, 200)}},
        {"wants all: the other keeps its minimum",
         2,
         5000,
         {QRect(0, 0, 800, 450), QRect(0, 450, 800, 150)}},
        {"two others share the rest",
         3,
         5000,
         {QRect(0, 0, 800, 300), QRect(0, 300, 800, 150), QRect(0, 450, 800, 150)}},
        {"too many for their minimum: even shares",
         5,
         5000,
         {QRect(0, 0, 800, 120), QRect(0, 120, 800, 120), QRect(0, 240, 800, 120),
          QRect(0, 360, 800, 120), QRect(0, 480, 800, 120)}},
    };
    for (const auto& c : cases) {
        const TileLayout layout =
            TileWindows(QRect(0, 0, 800, 600), c.windows, 0, QSize(160, 26), c.wants, 150);
        EXPECT_EQ(layout.windows, c.expected) << c.name;
    }
}

TEST(WindowPlacement, ValueRoundTripAndRefusals) {
    WindowPlacement placement;
    placement.showState = 3;
    // QRect corners are inclusive, while the stored right and bottom lie one past the edge: 809
    // and 619 are written as 810 and 620. Parsing must undo this, or the window would grow by a
    // pixel with each save.
    placement.normal = QRect(QPoint(10, 20), QPoint(809, 619));
    const QString text = FormatPlacement(placement);
    EXPECT_EQ(text, QStringLiteral("0,3,-1,-1,-1,-1,10,20,810,620"));
    const auto parsed = ParsePlacement(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->normal, placement.normal);
    EXPECT_EQ(StartShowState(*parsed), ShowState::Maximised);
    EXPECT_EQ(StartShowState(*ParsePlacement(QStringLiteral("0,2,0,0,0,0,1,1,50,50"))),
              ShowState::Normal);
    // Exactly ten whole numbers are accepted: these are an empty text, nine fields, a field that
    // is no number, and eleven fields.
    for (const char* bad :
         {"", "0,1,0,0,0,0,1,1,50", "0,1,0,0,0,0,1,1,50,x", "0,1,0,0,0,0,1,1,50,50,7"}) {
        EXPECT_FALSE(ParsePlacement(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

}  // namespace
}  // namespace shell
