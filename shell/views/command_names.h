#pragma once

// The command rules are the application's; the windows apply them under these names.

#include "app/command_rules.h"

namespace shell {

using app::Command;
using app::CommandRule;
using app::CommandUi;
using app::ContextMenuRules;
using app::kContextMenuCommands;
using app::SelectionState;

}  // namespace shell
