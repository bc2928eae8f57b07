/*
 * Checks which commands are enabled and which carry a check mark for a given SelectionState. Two
 * rule functions are covered: CommandRule answers for one command, while ContextMenuRules answers
 * for the whole context menu at once. The tests are tables: named states are built by changing a
 * field or two of a base state, and each row gives the expected result. The two functions do not
 * agree everywhere, so a change to one needs its own look at the other's table.
 */
#include "app/command_rules.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// The base state for the connected cases: a selected, connected, fully compatible instrument with
// nobody in control. Callers change single fields of the copy they get, so a new field set here
// shifts the meaning of every case derived from it.
SelectionState Connected() {
    SelectionState s;
    s.selected = true;
    s.connected = true;
    s.fullyCompatible = true;
    return s;
}

// One row of the CommandRule table; the name is printed on failure, since the row is otherwise
// hard to tell from the rest.
struct RuleCase {
    const char* name;
    SelectionState state;
    Command command;
    bool enabled;
    bool checked;
};

// Each state differs from a base in one respect, so a failing row points at the condition that
// decides it. Commands get rows for both outcomes where the condition matters, for example
// Disconnect is enabled for conn but not for launching.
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
    // A lost instrument is built from idle, so it is selected but not connected. That is why
    // Reconnect can be offered while RemoveInstrument, allowed for idle, is refused.
    SelectionState lost = idle;
    lost.lost = true;
    SelectionState otherLock = Connected();
    // The lock is held, but not by this client: locked stays unset. LockControl must be refused on
    // the holder alone, whereas the locked state is refused because this client already has the
    // lock.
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
        // Checked apart from enabled, because the mark shows a state, not availability. Two rows
        // expect it: Reconnect for a lost instrument and Logging during a periodic upload.
        EXPECT_EQ(ui.checked, c.checked) << c.name;
    }
}

// One state of the context menu with its full expectation: a context menu command that is in
// neither list must be enabled and unmarked.
struct MenuCase {
    const char* name;
    SelectionState state;
    std::vector<Command> greyed;
    std::vector<Command> checked;
};

// The states resemble those of the CommandRule test, but the expectations are the menu's own. With
// a lost instrument, for example, CommandRule enables RemoteGui while this table greys it.
TEST(ContextMenuRules, GreyingFollowsTheRulesInOrder) {
    SelectionState none;
    SelectionState idle;
    idle.selected = true;
    idle.fullyCompatible = true;
    SelectionState inControl = Connected();
    inControl.inControl = true;
    SelectionState locked = Connected();
    locked.locked = true;
    // Here the locked state also has control, unlike the one in the CommandRule test, which sets
    // the lock alone.
    locked.inControl = true;
    SelectionState partial = Connected();
    partial.fullyCompatible = false;
    SelectionState lost = idle;
    lost.lost = true;
    SelectionState upload = Connected();
    upload.periodicUpload = true;
    using C = Command;
    // The lists follow a pattern: control and lock commands swap as the state moves on. Connected
    // greys only ReleaseControl of the three, in control greys only TakeControl, and locked greys
    // both TakeControl and LockControl, leaving release as the way out.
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
        // Walks over all context menu commands, not over the lists, so an entry greyed by mistake
        // fails as surely as one left enabled. A command added to kContextMenuCommands is
        // therefore tested in all eight states at once, and must be listed wherever it is greyed
        // or marked.
        for (const Command command : kContextMenuCommands) {
            const bool greyed =
                std::find(c.greyed.begin(), c.greyed.end(), command) != c.greyed.end();
            const bool checked =
                std::find(c.checked.begin(), c.checked.end(), command) != c.checked.end();
            // The table lists greyed commands but the rules report enabled ones, hence the
            // negation.
            EXPECT_EQ(!entries.at(command).enabled, greyed)
                << c.name << ": entry " << static_cast<int>(command);
            EXPECT_EQ(entries.at(command).checked, checked)
                << c.name << ": entry " << static_cast<int>(command);
        }
    }
}

// Connect looks at the selected rows and ConnectAll at the whole list, so the two can differ: with
// nothing selected and three instruments not connected, only ConnectAll is enabled.
TEST(FleetRules, ConnectCommandsForSeveralRowsAndTheWholeList) {
    struct Case {
        const char* name;
        SelectionState state;
        bool connect;
        bool connectAll;
    };
    SelectionState none;
    none.notConnected = 3;
    SelectionState oneConnected;
    oneConnected.selected = true;
    oneConnected.connected = true;
    oneConnected.selectedCount = 1;
    // The connected flag describes the current row alone. With two rows selected and one of them
    // not connected, Connect must be enabled although the current row is connected.
    SelectionState several = oneConnected;  // the current row connected, another not
    several.selectedCount = 2;
    several.selectedNotConnected = 1;
    several.notConnected = 1;
    // Same selection of two rows, but both counts are zero, so neither command has anything left
    // to connect.
    SelectionState allConnected = several;
    allConnected.selectedNotConnected = 0;
    allConnected.notConnected = 0;
    // The counts still say there is work to do; the running batch alone must disable both
    // commands.
    SelectionState busy = several;
    busy.connectingMany = true;
    const Case cases[] = {
        {"nothing selected", none, false, true},
        {"one connected row", oneConnected, false, false},
        {"several rows, one not connected", several, true, true},
        {"every row connected", allConnected, false, false},
        {"while a batch runs", busy, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandRule(Command::Connect, c.state).enabled, c.connect);
        EXPECT_EQ(CommandRule(Command::ConnectAll, c.state).enabled, c.connectAll);
        // The context menu must agree with CommandRule on Connect. The state without a selection
        // is left out here; its greyed Connect is already covered by the context menu table.
        if (c.state.selected) {
            EXPECT_EQ(ContextMenuRules(c.state).at(Command::Connect).enabled, c.connect);
        }
    }
}

}  // namespace
}  // namespace app
