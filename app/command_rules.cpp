/*
 * Answers, from one SelectionState, which commands are enabled and which carry a check mark.
 * CommandRule decides one command at a time; ContextMenuRules starts with every menu entry enabled
 * and greys them step by step, so there the order of steps counts. The two do not call each other,
 * so a changed condition may need changing in both. Neither keeps state or touches an instrument.
 */
#include "app/command_rules.h"

namespace app {

CommandUi CommandRule(Command command, const SelectionState& s, int position) {
    const bool sel = s.selected;
    switch (command) {
        case Command::NewInstrument:
        case Command::VerifyEmail:
            return {true, false};
        case Command::Connect:
            // Several rows are judged by their counts, not by the flags of one instrument: with
            // three rows selected, two of them not connected and no group connect running, Connect
            // is enabled even when s.connected is true.
            if (s.selectedCount > 1) {
                return {!s.connectingMany && s.selectedNotConnected > 0, false};
            }
            return {sel && !s.connected && !s.connectingMany, false};
        case Command::ConnectAll:
            return {!s.connectingMany && s.notConnected > 0, false};
        case Command::Disconnect:
            return {sel && s.connected && !s.launching, false};
        // Enabled and checked go together, and s.selected is not asked.
        case Command::Reconnect:
            return {s.lost, s.lost};
        case Command::TakeControl:
            return {sel && s.connected && s.fullyCompatible && !s.inControl && !s.locked &&
                        !s.launching,
                    false};
        case Command::ReleaseControl:
            return {sel && (s.inControl || s.locked) && s.connected && s.fullyCompatible &&
                        !s.launching,
                    false};
        // Being in control does not rule this out; an existing lock or a lock holder does.
        case Command::LockControl:
            return {sel && s.fullyCompatible && s.connected && !s.locked && s.lockHolderEmpty,
                    false};
        case Command::ViewUsers:
            return {sel && s.connected, false};
        case Command::NewRemoteGui:
            return {sel && !s.launching && !s.lost, false};
        case Command::RemoteGui:
            return {sel && !s.launching, false};
        // Positions count from 0: with remoteGuis at 2, positions 0 and 1 are enabled, 2 and 3 are
        // not.
        case Command::ActivateRemoteGui:
            return {sel && position < s.remoteGuis, false};
        case Command::ConfigurationManager:
        case Command::MonitorReports:
        case Command::Notifications:
        case Command::UploadLoggingFile:
            return {sel && s.fullyCompatible && !s.lost, false};
        case Command::Logging:
            return {sel && s.connected && s.fullyCompatible && !s.launching, s.periodicUpload};
        case Command::RemoveInstrument:
            return {sel && !s.connected && !s.lost, false};
        case Command::Properties:
            return {sel, false};
        case Command::ScpiUtility:
            return {sel && s.connected, false};
        case Command::MapView:
            return {false, false};
    }
    // Reached only by a value that is no enumerator, as each one has a case above; it gives
    // disabled and unchecked.
    return {};
}

std::map<Command, CommandUi> ContextMenuRules(const SelectionState& s) {
    std::map<Command, CommandUi> entries;
    for (const Command command : kContextMenuCommands) {
        entries[command] = {true, false};
    }
    auto grey = [&entries](std::initializer_list<Command> commands) {
        for (const Command command : commands) {
            // operator[] would add a command missing from kContextMenuCommands as an extra entry,
            // so grey only commands from that list.
            entries[command].enabled = false;
        }
    };
    if (s.launching || !s.selected) {
        grey({Command::RemoteGui, Command::Connect, Command::Disconnect, Command::TakeControl,
              Command::LockControl, Command::ReleaseControl, Command::Logging,
              Command::UploadLoggingFile, Command::ConfigurationManager, Command::RemoveInstrument,
              Command::Properties});
        return entries;
    }
    if (s.inControl) {
        grey({Command::TakeControl});
    }
    if (s.locked) {
        grey({Command::LockControl, Command::TakeControl});
    }
    if (s.connected && !s.inControl && !s.locked) {
        grey({Command::ReleaseControl});
    }
    if (!s.connected) {
        grey({Command::Logging, Command::Disconnect, Command::TakeControl, Command::LockControl,
              Command::ReleaseControl});
    } else {
        grey({Command::RemoveInstrument, Command::Connect});
    }
    if (s.periodicUpload) {
        entries[Command::Logging].checked = true;
    }
    if (!s.fullyCompatible) {
        grey({Command::Logging, Command::UploadLoggingFile, Command::ConfigurationManager,
              Command::LockControl, Command::TakeControl, Command::ReleaseControl});
    }
    if (!s.lost) {
        grey({Command::Reconnect});
    } else {
        grey({Command::Notifications, Command::UploadLoggingFile, Command::ConfigurationManager,
              Command::RemoveInstrument, Command::RemoteGui});
        entries[Command::Reconnect].checked = true;
    }
    // Several rows: Connect connects those of them that are not connected.
    if (s.selectedCount > 1) {
        // An assignment, not a greying: it must come after the connected branch, because it may
        // enable Connect again. With s.connected true, three rows selected, two of them not
        // connected and no group connect running, the entry ends enabled.
        entries[Command::Connect].enabled = !s.connectingMany && s.selectedNotConnected > 0;
    } else if (s.connectingMany) {
        grey({Command::Connect});
    }
    return entries;
}

}  // namespace app
