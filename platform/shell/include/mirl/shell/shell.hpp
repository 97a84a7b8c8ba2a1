#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirl/shell/app.hpp"
#include "mirl/shell/command.hpp"
#include "mirl/shell/context.hpp"
#include "mirl/shell/error.hpp"
#include "mirl/shell/window.hpp"

namespace mirl::shell {

// Called in the running instance when the executable is started again; the new start's
// arguments and working folder.
using SecondInstanceHook =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;
// Runs once on the main thread after the configured windows exist; a failure ends the
// application with the setup-failure message.
using SetupHook = std::function<Status(App& app)>;
// Called on the main thread for every application event.
using RunEventHook = std::function<void(App& app, const RunEvent& event)>;
// Called on the main thread when the user asks to quit through the application menu (its Quit
// item or its shortcut, Ctrl+Q on Linux).
using QuitRequestHook = std::function<void(App& app)>;

// The services and hooks a shell is built with. Each call records its step so the order of
// registration can be checked.
class Builder {
 public:
  Builder& single_instance(SecondInstanceHook hook);
  // Opening addresses with the system; with `page_script` the page's new-window links to
  // openable addresses open with the system instead.
  Builder& opener(bool page_script);
  Builder& deep_links();
  Builder& commands(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  // What the application menu's Quit does; without it the application exits with status 0.
  Builder& on_quit_request(QuitRequestHook hook);

  const SecondInstanceHook& second_instance_hook() const noexcept { return second_instance_; }
  bool opener_enabled() const noexcept { return opener_; }
  bool opener_page_script() const noexcept { return opener_page_script_; }
  bool deep_links_enabled() const noexcept { return deep_links_; }
  const CommandHandler& command_handler() const noexcept { return commands_; }
  const SetupHook& setup_hook() const noexcept { return setup_; }
  const WindowEventHook& window_event_hook() const noexcept { return window_event_; }
  const QuitRequestHook& quit_request_hook() const noexcept { return quit_request_; }
  // The registration steps in the order they were made ("single_instance", "opener",
  // "deep_links", "commands", "setup", "window_event", "quit_request").
  const std::vector<std::string>& steps() const noexcept { return steps_; }

 private:
  SecondInstanceHook second_instance_;
  bool opener_ = false;
  bool opener_page_script_ = false;
  bool deep_links_ = false;
  CommandHandler commands_;
  SetupHook setup_;
  WindowEventHook window_event_;
  QuitRequestHook quit_request_;
  std::vector<std::string> steps_;
};

// A built shell: run() runs the event loop on the calling (main) thread and returns the exit
// status the application was ended with.
class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  virtual App& app() = 0;
  virtual int run(RunEventHook on_run_event) = 0;
};

}  // namespace mirl::shell
