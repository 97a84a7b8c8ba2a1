#include "mirl/app/main_window.hpp"

namespace mirl::app {

void show_main(shell::App& app) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return;
  // Each request is tried even when the one before failed.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace mirl::app
