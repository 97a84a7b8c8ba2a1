/*
 * An in-memory shell for tests: windows, trays, folder pickers and page events are plain records
 * instead of system objects. A test calls run() to create the configured windows and run the setup
 * hook, then plays the system's part through the deliver and answer methods, which call the
 * application's hooks on the calling thread. What the application asks for is logged and can be
 * read back. Shared state sits behind a mutex in the shell and one in each window and tray, and
 * hooks are called after these are released, so they can call back in.
 */
#include "mirl/shell/testing/test_shell.hpp"

#include <algorithm>

#include "../message.hpp"
#include "../text.hpp"

namespace mirl::shell::testing {

// ---------------------------------------------------------------- TestWindow

TestWindow::TestWindow(TestShell& shell, std::string label, WindowSpec spec)
    : shell_(shell), label_(std::move(label)), spec_(std::move(spec)), title_(spec_.title) {
  // An empty hook is not stored, because run_window_event() calls the stored hooks without testing
  // them. The hook from the spec comes before those added later by on_event().
  if (spec_.event_hook) hooks_.push_back(spec_.event_hook);
}

// Common path of the window requests. The call is logged before the failure checks, so refused
// calls show up in calls() too. `effect` runs with mutex_ held and should do no more than change
// fields.
Status TestWindow::request(const char* name, const std::function<void()>& effect) {
  std::scoped_lock lock(mutex_);
  calls_.emplace_back(name);
  if (fail_) return std::unexpected(Error(std::string(name) + " failed"));
  if (destroyed_) return std::unexpected(Error("the window is gone"));
  effect();
  return {};
}

Status TestWindow::show() {
  return request("show", [&] { visible_ = true; });
}
Status TestWindow::hide() {
  // Hiding takes the focus away, while show() does not give it back.
  return request("hide", [&] {
    visible_ = false;
    focused_ = false;
  });
}
Status TestWindow::unminimize() {
  return request("unminimize", [&] { minimized_ = false; });
}
Status TestWindow::set_focus() {
  return request("set_focus", [&] { focused_ = true; });
}
Status TestWindow::set_title(std::string title) {
  return request("set_title", [&] { title_ = std::move(title); });
}

// The event goes out after request() has released mutex_, so hooks can use this window. Success
// means the request was accepted: a hook may still have prevented the close and kept the window.
Status TestWindow::close() {
  if (auto status = request("close", [] {}); !status) return status;
  shell_.deliver_window_event(label_, WindowEventKind::CloseRequested);
  return {};
}

// Sends no CloseRequested, so hooks get no chance to prevent it. A second call fails in request()
// because destroyed_ is set by then.
Status TestWindow::destroy() {
  if (auto status = request("destroy", [] {}); !status) return status;
  shell_.deliver_window_event(label_, WindowEventKind::Destroyed);
  return {};
}

bool TestWindow::is_visible() const {
  std::scoped_lock lock(mutex_);
  return visible_ && !destroyed_;
}
bool TestWindow::is_minimized() const {
  std::scoped_lock lock(mutex_);
  return minimized_;
}
void TestWindow::on_event(WindowEventHook hook) {
  std::scoped_lock lock(mutex_);
  hooks_.push_back(std::move(hook));
}
std::vector<std::string> TestWindow::calls() const {
  std::scoped_lock lock(mutex_);
  return calls_;
}
void TestWindow::clear_calls() {
  std::scoped_lock lock(mutex_);
  calls_.clear();
}
void TestWindow::fail_requests(bool fail) {
  std::scoped_lock lock(mutex_);
  fail_ = fail;
}
// Plays a user's action, so it bypasses request(): nothing is logged and fail_requests() has no
// effect on it.
void TestWindow::set_minimized(bool minimized) {
  std::scoped_lock lock(mutex_);
  minimized_ = minimized;
  if (minimized) focused_ = false;
}
bool TestWindow::focused() const {
  std::scoped_lock lock(mutex_);
  return focused_;
}
bool TestWindow::destroyed() const {
  std::scoped_lock lock(mutex_);
  return destroyed_;
}
std::string TestWindow::title() const {
  std::scoped_lock lock(mutex_);
  return title_;
}
// Returned as a copy, so a hook may call on_event() during delivery; the added hook first runs at
// the next event.
std::vector<WindowEventHook> TestWindow::hooks() const {
  std::scoped_lock lock(mutex_);
  return hooks_;
}

// ---------------------------------------------------------------- TestTray

TestTray::TestTray(TraySpec spec) : id_(spec.id), spec_(std::move(spec)) {}

// A simulated failure returns before the spec is touched, so the old menu stays, as with the other
// setters here.
Status TestTray::set_menu(Menu menu) {
  std::scoped_lock lock(mutex_);
  if (fail_) return std::unexpected(Error("set_menu failed"));
  spec_.menu = std::move(menu);
  return {};
}
Status TestTray::set_item_label(std::string_view item_id, std::string label) {
  std::scoped_lock lock(mutex_);
  if (fail_) return std::unexpected(Error("set_item_label failed"));
  return spec_.menu.set_label(item_id, std::move(label));
}
Status TestTray::set_tooltip(std::string tooltip) {
  std::scoped_lock lock(mutex_);
  if (fail_) return std::unexpected(Error("set_tooltip failed"));
  spec_.tooltip = std::move(tooltip);
  return {};
}
Status TestTray::set_icon(std::vector<std::uint8_t> png, bool template_image) {
  std::scoped_lock lock(mutex_);
  if (fail_) return std::unexpected(Error("set_icon failed"));
  spec_.png = std::move(png);
  spec_.template_image = template_image;
  return {};
}
Menu TestTray::menu() const {
  std::scoped_lock lock(mutex_);
  return spec_.menu;
}
// Separators become empty strings, which keeps the positions equal to those in the menu.
std::vector<std::string> TestTray::labels() const {
  std::scoped_lock lock(mutex_);
  std::vector<std::string> out;
  for (const MenuItem& item : spec_.menu.items()) out.push_back(item.separator ? std::string() : item.label);
  return out;
}
TraySpec TestTray::spec() const {
  std::scoped_lock lock(mutex_);
  return spec_;
}
void TestTray::fail_requests(bool fail) {
  std::scoped_lock lock(mutex_);
  fail_ = fail;
}

// ---------------------------------------------------------------- TestShell

TestShell::TestShell(Builder builder, Context context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

TestShell::~TestShell() {
  // Callbacks of folder pickers still open hold references to the test's state; they are
  // dropped, not called, as when the process ends.
  std::scoped_lock lock(mutex_);
  picks_.clear();
}

// Returns as soon as Ready has been delivered instead of looping; on_run_event_ stays set for
// events the test delivers later. The order is configured windows, setup hook, Ready.
int TestShell::run(RunEventHook on_run_event) {
  on_run_event_ = std::move(on_run_event);
  for (const WindowConfig& config : context_.windows) {
    auto win = add_window(config.label);
    win->set_title(config.title).value();
    // Drops the set_title entry made just above, so calls() starts with what the application does.
    win->clear_calls();
  }
  // Stays a success when there is no setup hook.
  Status result;
  if (builder_.setup_hook()) result = builder_.setup_hook()(*this);
  {
    std::scoped_lock lock(mutex_);
    setup_result_ = result;
  }
  // A failed setup ends with code 1, and Ready is not delivered.
  if (!result) return 1;
  deliver_run_event({RunEventKind::Ready, 0});
  std::scoped_lock lock(mutex_);
  return exit_code_.value_or(0);
}

std::shared_ptr<Window> TestShell::window(std::string_view label) { return test_window(label); }

// Searches the live windows only; a destroyed one has left the list and gives null, even if the
// test still holds a pointer to it.
std::shared_ptr<TestWindow> TestShell::test_window(std::string_view label) {
  std::scoped_lock lock(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> TestShell::windows() {
  std::scoped_lock lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

// Checks and insertion happen under one lock, so two threads cannot both create the same label.
Result<std::shared_ptr<Window>> TestShell::create_window(WindowSpec spec) {
  std::shared_ptr<TestWindow> win;
  std::function<void(const std::shared_ptr<TestWindow>&)> built;
  {
    std::scoped_lock lock(mutex_);
    // Logged before the checks, so created_windows() also shows refused requests. The opener is
    // cleared in the log and in the window's own spec.
    created_.push_back(spec);
    created_.back().opener = nullptr;
    if (fail_window_) return std::unexpected(Error(*fail_window_));
    if (spec.label.empty()) return std::unexpected(Error("a window needs a label"));
    if (std::ranges::any_of(windows_, [&](const auto& w) { return w->label() == spec.label; })) {
      return std::unexpected(Error(std::string("a window labelled ") + spec.label + " already exists"));
    }
    std::string label = spec.label;
    spec.opener = nullptr;
    win = std::make_shared<TestWindow>(*this, std::move(label), std::move(spec));
    windows_.push_back(win);
    built = on_window_built_;
  }
  // Called after unlocking, so the hook can look up windows or create more.
  if (built) built(win);
  return win;
}

void TestShell::on_window_built(std::function<void(const std::shared_ptr<TestWindow>& window)> hook) {
  std::scoped_lock lock(mutex_);
  on_window_built_ = std::move(hook);
}

// Bypasses the label checks, the creation log and the on_window_built() hook. With a duplicate
// label, lookups find the window added first.
std::shared_ptr<TestWindow> TestShell::add_window(std::string label) {
  auto win = std::make_shared<TestWindow>(*this, label, WindowSpec{});
  std::scoped_lock lock(mutex_);
  windows_.push_back(win);
  return win;
}

std::optional<std::vector<std::string>> TestShell::startup_deep_links() const {
  std::scoped_lock lock(mutex_);
  return startup_links_;
}

// Only records the code, and the first one wins: exit(2) followed by exit(0) leaves 2.
void TestShell::exit(int code) {
  std::scoped_lock lock(mutex_);
  if (!exit_code_) exit_code_ = code;
}

void TestShell::restart() {
  std::scoped_lock lock(mutex_);
  restart_ = true;
}

// The picker stays open until answer_folder_pick() or close_folder_pick() takes it from the front
// of the queue. The options are logged separately, so folder_picks() still shows pickers that were
// answered.
void TestShell::pick_folder(FolderPickOptions options, FolderPickCallback done) {
  std::scoped_lock lock(mutex_);
  pick_log_.push_back(options);
  picks_.emplace_back(std::move(options), std::move(done));
}

Result<std::shared_ptr<Tray>> TestShell::create_tray(TraySpec spec) {
  std::scoped_lock lock(mutex_);
  if (fail_tray_) return std::unexpected(Error(*fail_tray_));
  if (spec.id.empty()) return std::unexpected(Error("a tray icon needs an id"));
  if (std::ranges::any_of(trays_, [&](const auto& t) { return t->id() == spec.id; })) {
    return std::unexpected(Error(std::string("a tray icon with id ") + spec.id + " already exists"));
  }
  auto tray = std::make_shared<TestTray>(std::move(spec));
  trays_.push_back(tray);
  return tray;
}

std::shared_ptr<Tray> TestShell::tray(std::string_view id) { return test_tray(id); }

std::shared_ptr<TestTray> TestShell::test_tray(std::string_view id) {
  std::scoped_lock lock(mutex_);
  for (const auto& t : trays_) {
    if (t->id() == id) return t;
  }
  return nullptr;
}

// Runs the task at once on the calling thread, so it has finished when post() returns. The caller
// must not hold a lock the task needs.
void TestShell::post(std::function<void()> task) { task(); }

void TestShell::set_startup_deep_links(std::optional<std::vector<std::string>> links) {
  std::scoped_lock lock(mutex_);
  startup_links_ = std::move(links);
}

void TestShell::set_environment(std::map<std::string, std::string> env) {
  std::scoped_lock lock(mutex_);
  env_ = std::move(env);
}

// While a text is set, create_window() fails with it; nullopt ends the failure. The tray and emit
// versions work the same way.
void TestShell::fail_create_window(std::optional<std::string> text) {
  std::scoped_lock lock(mutex_);
  fail_window_ = std::move(text);
}
void TestShell::fail_create_tray(std::optional<std::string> text) {
  std::scoped_lock lock(mutex_);
  fail_tray_ = std::move(text);
}
void TestShell::fail_emit(std::optional<std::string> text) {
  std::scoped_lock lock(mutex_);
  fail_emit_ = std::move(text);
}

CommandRequest::Responder TestShell::recorder(const std::string& id) {
  {
    std::scoped_lock lock(mutex_);
    answers_[id];  // known, not answered yet
  }
  // Captures the shell by pointer, so the responder must not be called after the shell is gone.
  // Answers are appended rather than replaced, which lets answer_count() reveal a command answered
  // twice.
  return [this, id](CommandAnswer answer) {
    {
      std::scoped_lock lock(mutex_);
      answers_[id].push_back(std::move(answer));
    }
    answered_.notify_all();
  };
}

// Builds the message directly, without read_page_message(), so the arguments are not checked as
// JSON here. Empty arguments become "{}".
void TestShell::deliver_command(std::string id, std::string command, std::string args_json) {
  detail::PageMessage message;
  message.type = "invoke";
  message.id = std::move(id);
  message.command = std::move(command);
  message.args = args_json.empty() ? std::string("{}") : std::move(args_json);
  auto reply = recorder(message.id);
  detail::invoke_command(builder_.command_handler(), *this, std::move(message), std::move(reply));
}

void TestShell::deliver_page_message(std::string_view text) {
  auto read = detail::read_page_message(text);
  if (!read) {
    // Without an id there is nothing to file the answer under, so the message is dropped silently.
    if (read.error().id) recorder(*read.error().id)({false, read.error().reason});
    return;
  }
  // Must come before the message is moved into invoke_command(), since it reads the id.
  auto reply = recorder(read->id);
  if (read->type == "invoke") {
    detail::invoke_command(builder_.command_handler(), *this, std::move(*read), std::move(reply));
    return;
  }
  reply({false, "unknown request " + read->type});
}

// The builder's hook runs first, then the window's own in the order they were added. They share
// one event, so a later hook sees what an earlier one set on it.
void TestShell::run_window_event(const std::shared_ptr<TestWindow>& window, WindowEvent& event) {
  if (const WindowEventHook& hook = builder_.window_event_hook()) hook(*window, event);
  for (const WindowEventHook& hook : window->hooks()) hook(*window, event);
}

// False means there is no such window, not that a close was prevented. `win` keeps the window
// alive for its hooks after it has left the list.
bool TestShell::deliver_window_event(std::string_view label, WindowEventKind kind) {
  auto win = test_window(label);
  if (!win) return false;
  WindowEvent event(kind);
  if (kind == WindowEventKind::Destroyed) {
    // Gone first, so hooks that list the windows no longer see it.
    window_destroyed(win->label());
    run_window_event(win, event);
    return true;
  }
  run_window_event(win, event);
  // An unprevented close leads to a second round: the window is removed, then the same hooks run
  // again with a fresh Destroyed event.
  if (kind == WindowEventKind::CloseRequested && !event.close_prevented()) {
    window_destroyed(win->label());
    WindowEvent destroyed(WindowEventKind::Destroyed);
    run_window_event(win, destroyed);
  }
  return true;
}

// The shell's lock is released before the window's is taken, so the two are not held together and
// no lock order arises between them. An unknown label is ignored.
void TestShell::window_destroyed(const std::string& label) {
  std::shared_ptr<TestWindow> gone;
  {
    std::scoped_lock lock(mutex_);
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
    if (it == windows_.end()) return;
    gone = *it;
    windows_.erase(it);
  }
  std::scoped_lock lock(gone->mutex_);
  gone->destroyed_ = true;
  gone->visible_ = false;
}

// Events delivered before run() has stored the hook are dropped.
void TestShell::deliver_run_event(RunEvent event) {
  if (on_run_event_) on_run_event_(*this, event);
}

void TestShell::deliver_second_instance(std::vector<std::string> args, std::string cwd) {
  if (const SecondInstanceHook& hook = builder_.second_instance_hook()) hook(*this, args, cwd);
}

// Two links a and b give `["a","b"]`, and an empty list gives `[]`.
void TestShell::deliver_deep_links(const std::vector<std::string>& links) {
  std::string payload = "[";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i > 0) payload += ',';
    payload += detail::json_string(links[i]);
  }
  payload += ']';
  deliver_deep_link_payload(std::move(payload));
}

void TestShell::deliver_deep_link_payload(std::string payload) {
  // Delivered as the shell does: to native listeners and pages, without the payload check
  // of emit(), so malformed payloads reach the listeners too.
  if (detail::valid_json(payload)) {
    (void)emit(kDeepLinkEvent, payload);
    return;
  }
  // A payload that is not JSON at all cannot go through emit(); call the listeners the way
  // a faulty system hand-over would, through a JSON string that holds the raw text.
  (void)emit(kDeepLinkEvent, detail::json_string(payload));
}

// Navigation is allowed when the window is unknown or has no filter.
bool TestShell::deliver_navigation(std::string_view label, std::string url) {
  auto win = test_window(label);
  if (!win || !win->spec().navigation_filter) return true;
  return win->spec().navigation_filter(url);
}

std::shared_ptr<Window> TestShell::deliver_new_window(std::string_view label, NewWindowRequest request) {
  auto win = test_window(label);
  if (!win || !win->spec().new_window_hook) return nullptr;
  // Overwrites any label the test put into the request, so the hook sees the window it was
  // delivered to.
  request.opener_label = std::string(label);
  return win->spec().new_window_hook(*this, request);
}

bool TestShell::activate_tray_item(std::string_view tray_id, std::string item_id) {
  auto t = test_tray(tray_id);
  if (!t) return false;
  // Works on a copy, so the handler can change the tray while it runs. The item id is not checked
  // against the menu, and true only says that the tray exists.
  const TraySpec spec = t->spec();
  if (spec.on_menu_item) spec.on_menu_item(*this, item_id);
  return true;
}

// Answers the oldest open picker. The callback is taken out of the queue under the lock and called
// after it, so it may open another picker. An empty `folder` is passed on as a result, not as an
// error.
bool TestShell::answer_folder_pick(std::optional<std::filesystem::path> folder) {
  FolderPickCallback done;
  {
    std::scoped_lock lock(mutex_);
    if (picks_.empty()) return false;
    done = std::move(picks_.front().second);
    picks_.pop_front();
  }
  if (done) done(FolderPickResult(std::move(folder)));
  return true;
}

// Like answer_folder_pick(), but the callback receives the kChannelClosed error.
bool TestShell::close_folder_pick() {
  FolderPickCallback done;
  {
    std::scoped_lock lock(mutex_);
    if (picks_.empty()) return false;
    done = std::move(picks_.front().second);
    picks_.pop_front();
  }
  if (done) done(std::unexpected(Error(std::string(kChannelClosed))));
  return true;
}

// Gives the first answer; later ones show only in answer_count().
std::optional<CommandAnswer> TestShell::answer(std::string_view id) const {
  std::scoped_lock lock(mutex_);
  auto it = answers_.find(id);
  if (it == answers_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::optional<CommandAnswer> TestShell::wait_answer(std::string_view id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Waiting releases mutex_, so a responder on another thread can file its answer. One that is
  // already there ends the wait at once, and a timeout leads to nullopt below.
  answered_.wait_for(lock, timeout, [&] {
    auto it = answers_.find(id);
    return it != answers_.end() && !it->second.empty();
  });
  auto it = answers_.find(id);
  if (it == answers_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

int TestShell::answer_count(std::string_view id) const {
  std::scoped_lock lock(mutex_);
  auto it = answers_.find(id);
  return it == answers_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<EmittedEvent> TestShell::emitted() const {
  std::scoped_lock lock(mutex_);
  return emitted_;
}
void TestShell::clear_emitted() {
  std::scoped_lock lock(mutex_);
  emitted_.clear();
}
std::vector<std::string> TestShell::opened_urls() const {
  std::scoped_lock lock(mutex_);
  return opened_;
}
std::optional<int> TestShell::exit_code() const {
  std::scoped_lock lock(mutex_);
  return exit_code_;
}
bool TestShell::restart_requested() const {
  std::scoped_lock lock(mutex_);
  return restart_;
}
std::vector<FolderPickOptions> TestShell::folder_picks() const {
  std::scoped_lock lock(mutex_);
  return pick_log_;
}
std::size_t TestShell::open_folder_picks() const {
  std::scoped_lock lock(mutex_);
  return picks_.size();
}
// Unset until run() has passed the setup step.
std::optional<Status> TestShell::setup_result() const {
  std::scoped_lock lock(mutex_);
  return setup_result_;
}
std::vector<WindowSpec> TestShell::created_windows() const {
  std::scoped_lock lock(mutex_);
  return created_;
}

Status TestShell::emit_to_pages(const std::string* label, std::string_view event,
                                std::string_view payload_json) {
  std::scoped_lock lock(mutex_);
  // Logged before the failure check, so failed emits appear as well. A null label is stored as an
  // empty one.
  emitted_.push_back({label ? *label : std::string(), std::string(event), std::string(payload_json)});
  if (fail_emit_) return std::unexpected(Error(*fail_emit_));
  return {};
}

// Only logs the address; nothing is opened.
Status TestShell::open_with_system_impl(const std::string& url) {
  std::scoped_lock lock(mutex_);
  opened_.push_back(url);
  return {};
}

std::optional<std::string> TestShell::environment(const char* name) const {
  std::scoped_lock lock(mutex_);
  // Without a set environment the real lookup applies. Once one is set it replaces the lookup
  // entirely, so a name it lacks counts as unset.
  if (!env_) return App::environment(name);
  auto it = env_->find(name);
  if (it == env_->end()) return std::nullopt;
  return it->second;
}

}  // namespace mirl::shell::testing
