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
// Claims the single-instance name `identifier` (the bundle identifier) on the session bus at
// once, before the configuration and the toolkit take their time: of two starts close together
// the earlier one is the running instance, and the later hands its arguments over to it.
// Without a session bus, or when another instance holds the name, nothing is claimed.
void claim_instance_name(const std::string& identifier);

Result<std::unique_ptr<Shell>> make_gtk_shell(Builder builder, Context context,
                                              std::vector<std::string> args);

}  // namespace mirl::shell
