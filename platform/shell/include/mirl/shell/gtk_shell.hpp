#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mirl/shell/context.hpp"
#include "mirl/shell/error.hpp"
#include "mirl/shell/shell.hpp"

namespace mirl::shell {

// Builds the GTK 3 + WebKitGTK 4.1 shell from the process arguments (argv[0] first).
// Fails when there is no display or the session bus cannot be reached for the single-instance
// guard. When another instance runs, this start hands its arguments over to it and the
// returned shell's run() ends at once with status 0.
//
// Environment: MIRL_AUTOMATION=1 (or the argument --automation) lets WebKitWebDriver drive
// the main window (for tests only).
Result<std::unique_ptr<Shell>> make_gtk_shell(Builder builder, Context context,
                                              std::vector<std::string> args);

}  // namespace mirl::shell
