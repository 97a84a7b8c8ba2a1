#include "mirl/app/commands.hpp"

namespace mirl::app {

bool dispatch_command(shell::CommandRequest& /*request*/, shell::App& /*app*/) {
  // No command is in the table yet: every name is unknown.
  return false;
}

}  // namespace mirl::app
