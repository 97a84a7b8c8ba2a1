#pragma once

#include "mirl/shell/app.hpp"

namespace mirl::app {

// Brings the main window forward: show, leave the minimized state, take the focus (each
// request's failure ignored). Nothing when there is no main window.
void show_main(shell::App& app);

}  // namespace mirl::app
