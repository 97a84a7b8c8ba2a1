#include "mirl/app/tray.hpp"

namespace mirl::app {

void show_main(shell::App& app) {
  const auto window = app.window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace mirl::app
