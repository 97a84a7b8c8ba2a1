#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mirl/app/services.hpp"
#include "mirl/shell/app.hpp"
#include "mirl/shell/context.hpp"
#include "mirl/shell/shell.hpp"
#include "mirl/shell/window.hpp"

namespace mirl::app {

// Exit status of a fatal stop during start-up.
inline constexpr int kStartupFailureStatus = 101;
inline constexpr const char* kStartupFailureMessage = "Kestrune Mirl n'a pas pu démarrer";
// Stack size of the thread that builds the configuration.
inline constexpr std::size_t kConfigurationStack = 8u * 1024u * 1024u;

// Builds and runs the application; does not come back (the process ends with the status the
// shell's event loop ends with, or 101 when start-up fails).
[[noreturn]] void run();
// The same with the given process services in place of process_services().
[[noreturn]] void run(Services services);
// The same, with `adjust` applied to the shell's context before the shell is built. For test
// mains (one serves the page from a loopback server) and the demo's next build (it reports
// the next version); the shipped application never calls it.
[[noreturn]] void run(Services services, const std::function<void(shell::Context&)>& adjust);

// The services the application runs with: the macOS tools at their fixed paths and the
// compiled-in settings.
Services process_services();

// Steps 1 to 9 of the start-up: the builder with its services and hooks, in their order.
shell::Builder make_builder();

// The hooks of the start-up.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
shell::Status on_setup(shell::App& app);
void on_main_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::App& app, const shell::RunEvent& event);
// A deep-link event: brings the main window forward when its payload is a JSON list of
// absolute addresses (an empty list included); anything else is ignored.
void on_deep_link(shell::App& app, const shell::Event& event);

// Whether `text` parses as an absolute address by the URL standard (as the web view reads it).
bool is_absolute_url(std::string_view text);

}  // namespace mirl::app
