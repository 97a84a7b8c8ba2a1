#pragma once

#include "mirl/shell/app.hpp"
#include "mirl/shell/command.hpp"

namespace mirl::app {

// The command table: answers every command it knows exactly once and returns true; returns
// false for any other name (the shell then answers that the command was not found).
bool dispatch_command(shell::CommandRequest& request, shell::App& app);

}  // namespace mirl::app
