#pragma once

// When each instrument command may be given, and how the Instrument Manager's context menu greys
// its entries, as pure functions of the selected instrument's state.

#include <map>

namespace app {

enum class Command {
    NewInstrument,
    Connect,
    ConnectAll,
    Disconnect,
    Reconnect,
    TakeControl,
    ReleaseControl,
    LockControl,
    ViewUsers,
    NewRemoteGui,
    RemoteGui,
    ActivateRemoteGui,
    ConfigurationManager,
    MonitorReports,
    Notifications,
    Logging,
    UploadLoggingFile,
    RemoveInstrument,
    Properties,
    VerifyEmail,
    MapView,
    ScpiUtility,
};

// What the command rules look at; every flag false when no row is selected.
struct SelectionState {
    bool selected = false;
    bool connected = false;
    bool fullyCompatible = false;
    bool lost = false;  // Background: automatic reconnection pending
    bool inControl = false;
    bool locked = false;
    bool launching = false;
    bool periodicUpload = false;
    bool lockHolderEmpty = true;
    int remoteGuis = 0;
    int selectedCount = 0;         // rows selected together
    int selectedNotConnected = 0;  // of them, those not connected
    int notConnected = 0;          // instruments of the whole list not connected
    bool connectingMany = false;   // a connect of several instruments runs
};

struct CommandUi {
    bool enabled = false;
    bool checked = false;
};

// Menus and toolbar; ActivateRemoteGui is for the first of the four entries (position 0).
CommandUi CommandRule(Command command, const SelectionState& state, int position = 0);

// The entries of the context menu, in its order.
inline constexpr Command kContextMenuCommands[] = {
    Command::NewInstrument,     Command::Connect,          Command::Disconnect,
    Command::Reconnect,         Command::TakeControl,      Command::ReleaseControl,
    Command::LockControl,       Command::RemoteGui,        Command::ConfigurationManager,
    Command::MonitorReports,    Command::Notifications,    Command::Logging,
    Command::UploadLoggingFile, Command::RemoveInstrument, Command::Properties,
};

// Greying (enabled false) and check marks of every context menu entry.
std::map<Command, CommandUi> ContextMenuRules(const SelectionState& state);

}  // namespace app
