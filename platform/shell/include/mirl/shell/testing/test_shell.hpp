#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/shell/app.hpp"
#include "mirl/shell/command.hpp"
#include "mirl/shell/context.hpp"
#include "mirl/shell/shell.hpp"
#include "mirl/shell/tray.hpp"
#include "mirl/shell/window.hpp"

namespace mirl::shell::testing {

class TestShell;

// A window that records the requests made to it. Requests are carried out at once (the
// calling thread stands in for the event loop).
class TestWindow final : public Window {
 public:
  TestWindow(TestShell& shell, std::string label, WindowSpec spec);

  const std::string& label() const noexcept override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status close() override;
  Status destroy() override;
  Status set_title(std::string title) override;
  bool is_visible() const override;
  bool is_minimized() const override;
  void on_event(WindowEventHook hook) override;

  // The requests made, in order: "show", "hide", "unminimize", "set_focus", "close",
  // "destroy", "set_title".
  std::vector<std::string> calls() const;
  void clear_calls();
  // Makes every later request fail (and still be recorded).
  void fail_requests(bool fail);
  void set_minimized(bool minimized);
  bool focused() const;
  bool destroyed() const;
  std::string title() const;
  // The spec the window was built with (run-time windows; empty for configured ones). Its
  // event hook is the window's first hook.
  const WindowSpec& spec() const noexcept { return spec_; }
  std::vector<WindowEventHook> hooks() const;

 private:
  friend class TestShell;
  Status request(const char* name, const std::function<void()>& effect);

  TestShell& shell_;
  std::string label_;
  WindowSpec spec_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<WindowEventHook> hooks_;
  bool fail_ = false;
  bool visible_ = true;
  bool minimized_ = false;
  bool focused_ = false;
  bool destroyed_ = false;
  std::string title_;
};

class TestTray final : public Tray {
 public:
  explicit TestTray(TraySpec spec);
  const std::string& id() const noexcept override { return id_; }
  Status set_menu(Menu menu) override;
  Status set_item_label(std::string_view item_id, std::string label) override;
  Status set_tooltip(std::string tooltip) override;
  Status set_icon(std::vector<std::uint8_t> png, bool template_image) override;
  Menu menu() const override;

  // The labels of the menu's items, separators as empty texts.
  std::vector<std::string> labels() const;
  TraySpec spec() const;
  void fail_requests(bool fail);

 private:
  std::string id_;
  mutable std::mutex mutex_;
  TraySpec spec_;
  bool fail_ = false;
};

struct EmittedEvent {
  // Empty for an emission to every listener.
  std::string target;
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

// A shell without a display: records what hooks and commands ask of it and lets tests deliver
// what the system would (commands, window events, run events, second starts, deep links).
class TestShell final : public App, public Shell {
 public:
  explicit TestShell(Builder builder = {}, Context context = {});
  ~TestShell() override;

  // ---- Shell
  App& app() override { return *this; }
  // Starts the "event loop": creates the configured windows, runs the setup step, delivers
  // Ready to `on_run_event`, then returns at once with the status given to exit() (0 when
  // none). A failed setup returns 1 and is kept in setup_result().
  int run(RunEventHook on_run_event) override;

  // ---- App
  const AppInfo& info() const noexcept override { return context_.info; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  std::optional<std::vector<std::string>> startup_deep_links() const override;
  void exit(int code) override;
  void restart() override;
  void pick_folder(FolderPickOptions options, FolderPickCallback done) override;
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override;
  std::shared_ptr<Tray> tray(std::string_view id) override;
  // Runs the task at once on the calling thread.
  void post(std::function<void()> task) override;

  // ---- Set-up of a test
  // Adds a window as the configuration would (visible, not minimized).
  std::shared_ptr<TestWindow> add_window(std::string label);
  std::shared_ptr<TestWindow> test_window(std::string_view label);
  std::shared_ptr<TestTray> test_tray(std::string_view id);
  void set_startup_deep_links(std::optional<std::vector<std::string>> links);
  // Replaces the environment variables that cache_dir() reads.
  void set_environment(std::map<std::string, std::string> env);
  // Runs right after create_window has built a window, before create_window returns: stands
  // for what the system may deliver at once (the user closing the window as it appears).
  void on_window_built(std::function<void(const std::shared_ptr<TestWindow>& window)> hook);
  // Makes create_window / create_tray fail with this text (nullopt: succeed again).
  void fail_create_window(std::optional<std::string> text);
  void fail_create_tray(std::optional<std::string> text);
  // Makes emissions fail with this text (nullopt: succeed again).
  void fail_emit(std::optional<std::string> text);

  // ---- Deliveries
  // Delivers a command request through the command handler, as the page's bridge would.
  // Answers command_not_found_text when the handler does not know it (or none is set).
  void deliver_command(std::string id, std::string command, std::string args_json = "{}");
  // Delivers one message text as the page's bridge sends it ({"type":"invoke","id",...}),
  // read as the real shell reads it. A message that cannot be read but names an id is
  // answered with the reason; one without an id is dropped.
  void deliver_page_message(std::string_view text);
  // Delivers a window event to the shell's window-event hook and the window's own hooks,
  // then applies the default: an unprevented close request destroys the window. Returns
  // false when there is no such window.
  bool deliver_window_event(std::string_view label, WindowEventKind kind);
  void deliver_run_event(RunEvent event);
  void deliver_second_instance(std::vector<std::string> args, std::string cwd);
  // Delivers links arriving while the application runs: emits kDeepLinkEvent with their JSON
  // list.
  void deliver_deep_links(const std::vector<std::string>& links);
  // Delivers a raw deep-link payload (any text, for malformed cases).
  void deliver_deep_link_payload(std::string payload);
  // Asks the window's navigation filter; true when allowed (also when it has none).
  bool deliver_navigation(std::string_view label, std::string url);
  // Asks the window's new-window hook; the window it built, or nullptr when refused (or none).
  std::shared_ptr<Window> deliver_new_window(std::string_view label, NewWindowRequest request);
  // Chooses a tray item: calls the tray's menu handler.
  bool activate_tray_item(std::string_view tray_id, std::string item_id);
  // Answers the oldest open folder picker.
  bool answer_folder_pick(std::optional<std::filesystem::path> folder);
  // Closes the oldest open folder picker without an answer ("channel closed").
  bool close_folder_pick();

  // ---- Records
  std::optional<CommandAnswer> answer(std::string_view id) const;
  // Waits (from the test thread) for the answer of an asynchronous command.
  std::optional<CommandAnswer> wait_answer(std::string_view id,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // How many times the request was answered (a correct handler: exactly once).
  int answer_count(std::string_view id) const;
  std::vector<EmittedEvent> emitted() const;
  void clear_emitted();
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  std::vector<FolderPickOptions> folder_picks() const;
  std::size_t open_folder_picks() const;
  std::optional<Status> setup_result() const;
  std::vector<WindowSpec> created_windows() const;
  const Builder& builder() const noexcept { return builder_; }
  const Context& context() const noexcept { return context_; }

 protected:
  Status emit_to_pages(const std::string* label, std::string_view event,
                       std::string_view payload_json) override;
  Status open_with_system_impl(const std::string& url) override;
  std::optional<std::string> environment(const char* name) const override;

 private:
  friend class TestWindow;
  void window_destroyed(const std::string& label);
  // The responder that records the answers of request `id`.
  CommandRequest::Responder recorder(const std::string& id);
  void run_window_event(const std::shared_ptr<TestWindow>& window, WindowEvent& event);

  Builder builder_;
  Context context_;
  RunEventHook on_run_event_;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<std::shared_ptr<TestWindow>> windows_;
  std::vector<std::shared_ptr<TestTray>> trays_;
  std::map<std::string, std::vector<CommandAnswer>, std::less<>> answers_;
  std::vector<EmittedEvent> emitted_;
  std::vector<std::string> opened_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::optional<std::vector<std::string>> startup_links_;
  std::optional<std::map<std::string, std::string>> env_;
  std::optional<std::string> fail_window_;
  std::optional<std::string> fail_tray_;
  std::optional<std::string> fail_emit_;
  std::deque<std::pair<FolderPickOptions, FolderPickCallback>> picks_;
  std::vector<FolderPickOptions> pick_log_;
  std::optional<Status> setup_result_;
  std::vector<WindowSpec> created_;
  std::function<void(const std::shared_ptr<TestWindow>&)> on_window_built_;
};

}  // namespace mirl::shell::testing
