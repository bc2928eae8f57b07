#include "shell/command_rules.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>

#include "shell/tiling.h"
#include "shell/view_texts.h"
#include "shell/window_placement.h"

namespace shell {
namespace {

SelectionState Connected() {
    SelectionState s;
    s.selected = true;
    s.connected = true;
    s.fullyCompatible = true;
    return s;
}

struct RuleCase {
    const char* name;
    SelectionState state;
    Command command;
    bool enabled;
    bool checked;
};

TEST(CommandRules, EachCommandFollowsItsCondition) {
    SelectionState none;
    SelectionState idle;
    idle.selected = true;
    idle.fullyCompatible = true;
    SelectionState conn = Connected();
    SelectionState inControl = Connected();
    inControl.inControl = true;
    SelectionState locked = Connected();
    locked.locked = true;
    SelectionState partial = Connected();
    partial.fullyCompatible = false;
    SelectionState lost = idle;
    lost.lost = true;
    SelectionState otherLock = Connected();
    otherLock.lockHolderEmpty = false;
    SelectionState launching = Connected();
    launching.launching = true;
    SelectionState upload = Connected();
    upload.periodicUpload = true;
    const RuleCase cases[] = {
        {"new always", none, Command::NewInstrument, true, false},
        {"verify always", none, Command::VerifyEmail, true, false},
        {"map never", conn, Command::MapView, false, false},
        {"connect needs a row", none, Command::Connect, false, false},
        {"connect when disconnected", idle, Command::Connect, true, false},
        {"connect not twice", conn, Command::Connect, false, false},
        {"disconnect connected", conn, Command::Disconnect, true, false},
        {"disconnect not while launching", launching, Command::Disconnect, false, false},
        {"reconnect only when lost, checked", lost, Command::Reconnect, true, true},
        {"reconnect greyed otherwise", conn, Command::Reconnect, false, false},
        {"take control", conn, Command::TakeControl, true, false},
        {"take control not twice", inControl, Command::TakeControl, false, false},
        {"take control not when locked", locked, Command::TakeControl, false, false},
        {"take control needs full compatibility", partial, Command::TakeControl, false, false},
        {"release when in control", inControl, Command::ReleaseControl, true, false},
        {"release when locked", locked, Command::ReleaseControl, true, false},
        {"release needs control", conn, Command::ReleaseControl, false, false},
        {"lock", conn, Command::LockControl, true, false},
        {"lock not when another holds it", otherLock, Command::LockControl, false, false},
        {"lock not twice", locked, Command::LockControl, false, false},
        {"users when connected", conn, Command::ViewUsers, true, false},
        {"users not when disconnected", idle, Command::ViewUsers, false, false},
        {"new remote GUI not when lost", lost, Command::NewRemoteGui, false, false},
        {"remote GUI when lost", lost, Command::RemoteGui, true, false},
        {"configuration disconnected", idle, Command::ConfigurationManager, true, false},
        {"configuration not lost", lost, Command::ConfigurationManager, false, false},
        {"notifications partial", partial, Command::Notifications, false, false},
        {"logging needs connection", idle, Command::Logging, false, false},
        {"logging checked while uploading", upload, Command::Logging, true, true},
        {"remove when disconnected", idle, Command::RemoveInstrument, true, false},
        {"remove not connected", conn, Command::RemoveInstrument, false, false},
        {"remove not lost", lost, Command::RemoveInstrument, false, false},
        {"properties with a row", idle, Command::Properties, true, false},
        {"properties without", none, Command::Properties, false, false},
        {"activate without remote GUIs", conn, Command::ActivateRemoteGui, false, false},
    };
    for (const RuleCase& c : cases) {
        const CommandUi ui = CommandRule(c.command, c.state);
        EXPECT_EQ(ui.enabled, c.enabled) << c.name;
        EXPECT_EQ(ui.checked, c.checked) << c.name;
    }
}

struct MenuCase {
    const char* name;
    SelectionState state;
    std::vector<Command> greyed;
    std::vector<Command> checked;
};

TEST(ContextMenuRules, GreyingFollowsTheRulesInOrder) {
    SelectionState none;
    SelectionState idle;
    idle.selected = true;
    idle.fullyCompatible = true;
    SelectionState inControl = Connected();
    inControl.inControl = true;
    SelectionState locked = Connected();
    locked.locked = true;
    locked.inControl = true;
    SelectionState partial = Connected();
    partial.fullyCompatible = false;
    SelectionState lost = idle;
    lost.lost = true;
    SelectionState upload = Connected();
    upload.periodicUpload = true;
    using C = Command;
    const MenuCase cases[] = {
        {"no selection",
         none,
         {C::RemoteGui, C::Connect, C::Disconnect, C::TakeControl, C::LockControl,
          C::ReleaseControl, C::Logging, C::UploadLoggingFile, C::ConfigurationManager,
          C::RemoveInstrument, C::Properties},
         {}},
        {"disconnected",
         idle,
         {C::Reconnect, C::Logging, C::Disconnect, C::TakeControl, C::LockControl,
          C::ReleaseControl},
         {}},
        {"connected",
         Connected(),
         {C::Reconnect, C::ReleaseControl, C::RemoveInstrument, C::Connect},
         {}},
        {"in control",
         inControl,
         {C::Reconnect, C::TakeControl, C::RemoveInstrument, C::Connect},
         {}},
        {"locked",
         locked,
         {C::Reconnect, C::TakeControl, C::LockControl, C::RemoveInstrument, C::Connect},
         {}},
        {"partly compatible",
         partial,
         {C::Reconnect, C::ReleaseControl, C::RemoveInstrument, C::Connect, C::Logging,
          C::UploadLoggingFile, C::ConfigurationManager, C::LockControl, C::TakeControl},
         {}},
        {"lost",
         lost,
         {C::Logging, C::Disconnect, C::TakeControl, C::LockControl, C::ReleaseControl,
          C::Notifications, C::UploadLoggingFile, C::ConfigurationManager, C::RemoveInstrument,
          C::RemoteGui},
         {C::Reconnect}},
        {"periodic upload",
         upload,
         {C::Reconnect, C::ReleaseControl, C::RemoveInstrument, C::Connect},
         {C::Logging}},
    };
    for (const MenuCase& c : cases) {
        const auto entries = ContextMenuRules(c.state);
        for (const Command command : kContextMenuCommands) {
            const bool greyed =
                std::find(c.greyed.begin(), c.greyed.end(), command) != c.greyed.end();
            const bool checked =
                std::find(c.checked.begin(), c.checked.end(), command) != c.checked.end();
            EXPECT_EQ(!entries.at(command).enabled, greyed)
                << c.name << ": entry " << static_cast<int>(command);
            EXPECT_EQ(entries.at(command).checked, checked)
                << c.name << ": entry " << static_cast<int>(command);
        }
    }
}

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
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const QString text = QStringLiteral("A rather long instrument name");
    EXPECT_EQ(ElideWithDots(text, metrics, 1000), text);
    const QString cut = ElideWithDots(text, metrics, 60);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("..."))) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), 60);
}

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

TEST(WindowPlacement, ValueRoundTripAndRefusals) {
    WindowPlacement placement;
    placement.showState = 3;
    placement.normal = QRect(QPoint(10, 20), QPoint(809, 619));
    const QString text = FormatPlacement(placement);
    EXPECT_EQ(text, QStringLiteral("0,3,-1,-1,-1,-1,10,20,810,620"));
    const auto parsed = ParsePlacement(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->normal, placement.normal);
    EXPECT_EQ(StartShowState(*parsed), ShowState::Maximised);
    EXPECT_EQ(StartShowState(*ParsePlacement(QStringLiteral("0,2,0,0,0,0,1,1,50,50"))),
              ShowState::Normal);
    for (const char* bad :
         {"", "0,1,0,0,0,0,1,1,50", "0,1,0,0,0,0,1,1,50,x", "0,1,0,0,0,0,1,1,50,50,7"}) {
        EXPECT_FALSE(ParsePlacement(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

}  // namespace
}  // namespace shell
