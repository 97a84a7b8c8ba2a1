#pragma once

#include <string_view>

#include "mirl/shell/app.hpp"

namespace mirl::app {

// The label of the main window, compared exactly.
inline constexpr std::string_view kMainWindowLabel = "main";

// Brings the main window forward: asks it to show itself, to leave the minimized state and to
// take the keyboard focus, in that order, each request's failure ignored. Nothing when there
// is no main window. Callable from any thread.
void show_main(shell::App& app);

}  // namespace mirl::app
