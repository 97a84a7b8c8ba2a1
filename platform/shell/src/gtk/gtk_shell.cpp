/*
 * Runs a desktop application on GTK and WebKit: its windows and pop-ups, tray icons, folder
 * pickers and the channel to its page. make_gtk_shell calls init, which registers the application;
 * run enters the loop, and the first command line leads through on_command_line to start, which
 * builds the windows. Page files go out through serve, page requests come in at on_script_message,
 * and replies and events return through deliver. Calls from other threads are posted to the main
 * thread, and one mutex guards the shell's lists. quit ends the loop, after which run may start
 * the program again.
 */
#include "mirl/shell/gtk_shell.hpp"
#include "mirl/shell/gtk_testing.hpp"
#include "mirl/shell/executable.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../bridge.hpp"
#include "../message.hpp"
#include "../text.hpp"

namespace mirl::shell {

namespace gtk_testing {
namespace {

// Guards trust, which remote_context reads while it builds a context.
std::mutex trust_mutex;
// Empty unless a ScopedRemoteTrust is alive; remote_context then adds no exception to the
// certificate check.
std::optional<RemoteTrust> trust;

}  // namespace

// Takes effect for contexts made from now on. There is one slot, so a second object replaces the
// first one's value, and whichever ends first clears it.
ScopedRemoteTrust::ScopedRemoteTrust(RemoteTrust value) {
  std::scoped_lock lock(trust_mutex);
  trust = std::move(value);
}

// Contexts already built keep the certificate they were given.
ScopedRemoteTrust::~ScopedRemoteTrust() {
  std::scoped_lock lock(trust_mutex);
  trust.reset();
}

}  // namespace gtk_testing

namespace {

// Declared ahead because windows and trays hold a reference to the shell, while the shell's own
// class needs both of them complete.
class GtkShell;

// The main thread is recognised by its ownership of the default main context, which it holds while
// the loop runs; no thread id is stored.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// Runs `task` on the main thread: at once when already there, else after earlier posts.
void post_to_main(std::function<void()> task) {
  // The C interface carries one untyped pointer, so the task moves to the heap. The last argument
  // of the call below deletes it once the source is done with.
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run per post; returning CONTINUE would repeat the task on each turn of the loop.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `task` on the main thread and waits for its result (at once when already there).
template <class T>
T call_on_main(std::function<T()> task) {
  // Queuing and then waiting here would block the very thread that has to run the task.
  if (on_main_thread()) return task();
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> result;
  };
  // Shared by the waiting caller and the task: the caller may return while the task is still
  // releasing the lock, and the mutex must exist until then.
  auto outcome = std::make_shared<Outcome>();
  post_to_main([outcome, task = std::move(task)] {
    T r = task();
    std::scoped_lock lock(outcome->m);
    outcome->result = std::move(r);
    outcome->cv.notify_all();
  });
  std::unique_lock lock(outcome->m);
  // The predicate covers a task that finished before the wait began as well as wake-ups without a
  // cause.
  outcome->cv.wait(lock, [&] { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

// Gives the form a content security policy expects, with the single quotes as part of it: the 32
// digest bytes become 44 base64 characters after the sha256- prefix. The hash covers the exact
// bytes, so it must be taken from the same text that is injected.
std::string sha256_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return out;
}

// Takes ownership: the error is freed here and must not be used afterwards. A null error gives a
// general text, so callers need not test for it.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// No page of ours asks for a download, and remote pages may not write into the user's folders:
// every download is stopped before it has a destination.
void refuse_downloads(WebKitWebContext* context) {
  // The handlers use no data of their own, so the same function serves the page's context and each
  // context made by remote_context.
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                                        // A second stop, should a download get as far as asking
                                        // for a destination. TRUE tells WebKit the question is
                                        // settled, so its default handler picks no folder.
                                        webkit_download_cancel(d);
                                        return TRUE;
                                      }),
                                      nullptr);
                     webkit_download_cancel(download);
                   }),
                   nullptr);
}

// The web-view configuration of a window made at run time: a context of its own with its own
// (ephemeral) web-site data, without the page's scheme, scripts or message handlers, and
// without automation. Certificates are checked as the system's trust store says, except for
// the one a test accepts through gtk_testing::ScopedRemoteTrust.
// Its pages may not download either.
Result<WebKitWebContext*> remote_context() {
  // An ephemeral manager keeps cookies and storage in memory, so they end with the context and are
  // not shared with other windows.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // With the fail policy a page whose certificate does not verify is not loaded, apart from the
  // hosts allowed below.
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // The context holds its own reference to the data manager, so the local one is given up.
  g_object_unref(data);
  refuse_downloads(context);
  std::scoped_lock lock(gtk_testing::trust_mutex);
  if (gtk_testing::trust) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(gtk_testing::trust->certificate.c_str(), &error);
    if (certificate == nullptr) {
      // Nobody else knows the context yet, so it would leak on this path. On success the caller
      // owns the returned reference.
      g_object_unref(context);
      return std::unexpected(Error("the test certificate cannot be read: " + take_error(error)));
    }
    for (const std::string& host : gtk_testing::trust->hosts) {
      // The exception is for this certificate on this host; another certificate there is still
      // checked in the usual way.
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
    }
    g_object_unref(certificate);
  }
  return context;
}

// ------------------------------------------------------------------ windows

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // A new window is not alive yet: requests are refused until attach has given it a widget.
  GtkShellWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  const std::string& label() const noexcept override { return label_; }

  Status show() override {
    // Like the calls below, this returns once the action is posted; success does not mean that the
    // window is already on the screen.
    return request([](GtkShellWindow& w) { gtk_widget_show(w.widget_); });
  }
  Status hide() override {
    return request([](GtkShellWindow& w) { gtk_widget_hide(w.widget_); });
  }
  Status unminimize() override {
    return request([](GtkShellWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.widget_)); });
  }
  Status set_focus() override {
    return request([](GtkShellWindow& w) {
      gtk_window_present_with_time(GTK_WINDOW(w.widget_), GDK_CURRENT_TIME);
      // Presenting raises the window, but the keyboard focus has to be put into the web view for
      // typing to reach the page.
      if (w.view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(w.view_));
    });
  }
  Status close() override {
    // Asks for a close through delete-event, so a hook may refuse it; destroy below skips that
    // question.
    return request([](GtkShellWindow& w) { gtk_window_close(GTK_WINDOW(w.widget_)); });
  }
  Status destroy() override {
    return request([](GtkShellWindow& w) { gtk_widget_destroy(w.widget_); });
  }
  Status set_title(std::string title) override {
    return request([title = std::move(title)](GtkShellWindow& w) {
      gtk_window_set_title(GTK_WINDOW(w.widget_), title.c_str());
    });
  }
  // The visible and minimized states are kept copies, updated by the window's signal handlers, so
  // other threads can ask without touching GTK.
  bool is_visible() const override { return alive_ && visible_; }
  bool is_minimized() const override { return minimized_; }
  void on_event(WindowEventHook hook) override {
    std::scoped_lock lock(mutex_);
    hooks_.push_back(std::move(hook));
  }

  // Main thread only.
  void attach(GtkWidget* widget, WebKitWebView* view, bool bridge) {
    // Must come before the window is handed out. The alive flag is set last, when the pointers it
    // vouches for are in place.
    widget_ = widget;
    view_ = view;
    bridge_ = bridge;
    alive_ = true;
  }
  GtkWidget* widget() const noexcept { return widget_; }
  WebKitWebView* view() const noexcept { return view_; }
  bool bridge() const noexcept { return bridge_; }
  bool alive() const noexcept { return alive_; }
  // The widget and view pointers stay set, so callers have to ask alive before they use them.
  void mark_gone() noexcept { alive_ = false; visible_ = false; }
  void set_visible_state(bool v) noexcept { visible_ = v; }
  void set_minimized_state(bool m) noexcept { minimized_ = m; }
  std::vector<WindowEventHook> hooks() const {
    // Returns a copy so that hooks run without the lock: a hook may then add another one without
    // blocking itself or disturbing the loop that calls it.
    std::scoped_lock lock(mutex_);
    return hooks_;
  }

  // Asked about navigations in a window without a bridge; returning false stops the navigation.
  // When empty, none is stopped here.
  NavigationFilter navigation_filter;
  // Decides about pages that want to open a window. Without it, such requests are refused by
  // on_create.
  NewWindowHook new_window_hook;
  // Marks a window whose view was made as a relative of its opener's view; on_create accepts no
  // other kind.
  bool popup = false;

 private:
  // The window is checked twice: here, so that the caller learns it is gone, and again on the main
  // thread, as it may be destroyed while the action waits. In that second case the action is
  // dropped without an error.
  Status request(std::function<void(GtkShellWindow&)> action) {
    if (!alive_) return std::unexpected(Error("the window " + label_ + " is gone"));
    // Keeps the window object alive until the action has run. This needs the object to be owned by
    // a shared pointer, as build_window makes it.
    post_to_main([self = shared_from_this(), action = std::move(action)] {
      if (self->alive_) action(*self);
    });
    return {};
  }

  GtkShell& shell_;
  std::string label_;
  // Not a counted reference; the pointer may be used while alive_ is true.
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool bridge_ = false;
  // Written on the main thread and read from others, hence atomic.
  std::atomic<bool> alive_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimized_{false};
  mutable std::mutex mutex_;
  std::vector<WindowEventHook> hooks_;
};

// ------------------------------------------------------------------ tray

class GtkShellTray final : public Tray {
 public:
  // The id is copied before the spec is moved from. Members are set in the order of their
  // declaration, so id_ must stay declared ahead of spec_.
  GtkShellTray(GtkShell& shell, TraySpec spec) : shell_(shell), id_(spec.id), spec_(std::move(spec)) {}
  ~GtkShellTray() override {
    // Null when build failed before the indicator was made.
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  const std::string& id() const noexcept override { return id_; }
  Status set_menu(Menu menu) override {
    {
      // The lock ends with this block, before the rebuild is posted: on the main thread the task
      // runs at once, and rebuild_menu takes the same mutex through menu.
      std::scoped_lock lock(mutex_);
      spec_.menu = std::move(menu);
    }
    post_to_main([this] { rebuild_menu(); });
    return {};
  }
  Status set_item_label(std::string_view item_id, std::string label) override {
    {
      std::scoped_lock lock(mutex_);
      // When the label cannot be set, no rebuild is posted and the shown menu stays as it was.
      if (auto st = spec_.menu.set_label(item_id, std::move(label)); !st) return st;
    }
    post_to_main([this] { rebuild_menu(); });
    return {};
  }
  Status set_tooltip(std::string tooltip) override {
    std::scoped_lock lock(mutex_);
    spec_.tooltip = std::move(tooltip);
    post_to_main([this] { app_indicator_set_title(indicator_, spec().tooltip.c_str()); });
    return {};
  }
  Status set_icon(std::vector<std::uint8_t> png, bool template_image) override {
    if (auto st = write_icon(png); !st) return st;
    std::scoped_lock lock(mutex_);
    spec_.png = std::move(png);
    spec_.template_image = template_image;
    post_to_main([this] {
      app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
      app_indicator_set_icon_full(indicator_, icon_name_.c_str(), spec().tooltip.c_str());
    });
    return {};
  }
  Menu menu() const override {
    // Gives a copy, so the caller can walk the items while another thread changes the menu.
    std::scoped_lock lock(mutex_);
    return spec_.menu;
  }
  TraySpec spec() const {
    std::scoped_lock lock(mutex_);
    return spec_;
  }
  // Defined after GtkShell, since turning the shell into an App needs its complete class.
  App& shell_app();

  // Main thread.
  Status build(const std::filesystem::path& icon_dir);

 private:
  // Needs icon_dir_ to be set and leaves the name of the new file in icon_name_, without its
  // extension.
  Status write_icon(const std::vector<std::uint8_t>& png);
  void rebuild_menu();

  GtkShell& shell_;
  std::string id_;
  mutable std::mutex mutex_;
  TraySpec spec_;
  // Null until build has made it; rebuild_menu does nothing before then.
  AppIndicator* indicator_ = nullptr;
  std::string icon_dir_;
  std::string icon_name_;
  // Counts the images stored, to give each file its own name.
  unsigned icon_serial_ = 0;
};

// ------------------------------------------------------------------ shell

struct PendingPick {
  GtkFileChooserNative* dialog = nullptr;
  // Emptied when it is called, so the dialog's response and quit cannot both answer the same
  // request.
  FolderPickCallback done;
};

// Plays both roles, the application that hooks and commands talk to and the shell that the program
// runs. The window list, tray list, start links and open pickers can be used from other threads
// under the mutex; the GTK objects belong to the main thread.
class GtkShell final : public App, public Shell {
 public:
  GtkShell(Builder builder, Context context, std::vector<std::string> args)
      : builder_(std::move(builder)), context_(std::move(context)), args_(std::move(args)) {}

  ~GtkShell() override {
    if (web_context_ != nullptr) g_object_unref(web_context_);
    // Already null when run gave the application up for a restart that then failed.
    if (application_ != nullptr) g_object_unref(application_);
  }

  Status init();

  // ---- Shell
  App& app() override { return *this; }
  int run(RunEventHook on_run_event) override;

  // ---- App
  const AppInfo& info() const noexcept override { return context_.info; }
  std::shared_ptr<Window> window(std::string_view label) override { return find(label); }
  std::vector<std::shared_ptr<Window>> windows() override {
    std::scoped_lock lock(mutex_);
    // A snapshot: callers can destroy windows while walking it, although that takes them out of
    // the real list.
    return {windows_.begin(), windows_.end()};
  }
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  std::optional<std::vector<std::string>> startup_deep_links() const override {
    std::scoped_lock lock(mutex_);
    return startup_links_;
  }
  void exit(int code) override {
    // From another thread this returns before the application has begun to quit.
    post_to_main([this, code] { quit(code); });
  }
  void restart() override {
    // Only noted here; run acts on it after the loop has ended, when windows and pickers are
    // closed.
    restart_ = true;
    post_to_main([this] { quit(0); });
  }
  void pick_folder(FolderPickOptions options, FolderPickCallback done) override;
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override;
  std::shared_ptr<Tray> tray(std::string_view id) override {
    std::scoped_lock lock(mutex_);
    for (const auto& t : trays_) {
      if (t->id() == id) return t;
    }
    return nullptr;
  }
  void post(std::function<void()> task) override { post_to_main(std::move(task)); }

  // ---- for windows, trays and callbacks (main thread)
  std::shared_ptr<GtkShellWindow> find(std::string_view label) {
    std::scoped_lock lock(mutex_);
    for (const auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  std::shared_ptr<GtkShellWindow> find_by_view(WebKitWebView* view) {
    std::scoped_lock lock(mutex_);
    for (const auto& w : windows_) {
      // A window is found here once build_window has listed it, and no longer after
      // window_destroyed.
      if (w->view() == view) return w;
    }
    return nullptr;
  }
  void window_event(const std::shared_ptr<GtkShellWindow>& w, WindowEvent& event) {
    // The application's hook runs before the window's own. They share one event object, so a close
    // prevented by one of them is seen by whoever sent the event.
    if (const auto& hook = builder_.window_event_hook()) hook(*w, event);
    for (const auto& hook : w->hooks()) hook(*w, event);
  }
  void window_destroyed(GtkShellWindow* raw);
  void on_script_message(WebKitWebView* view, JSCValue* value);
  void serve(WebKitURISchemeRequest* request);
  std::shared_ptr<GtkShellWindow> on_create(GtkShellWindow& opener, WebKitNavigationAction* action);
  void on_command_line(GApplicationCommandLine* command_line);
  void on_automation(WebKitAutomationSession* session);
  std::filesystem::path runtime_dir() const;
  bool page_origin_matches(std::string_view url) const { return detail::origin_of(url) == page_origin_; }

 protected:
  Status emit_to_pages(const std::string* label, std::string_view event,
                       std::string_view payload_json) override;
  Status open_with_system_impl(const std::string& url) override;

 private:
  void start();
  void quit(int code);
  void deliver(const std::shared_ptr<GtkShellWindow>& w, const std::string& message);
  std::shared_ptr<GtkShellWindow> build_window(const std::string& label, const std::string& title,
                                               WebKitWebView* view, bool bridge);
  std::shared_ptr<GtkShellWindow> build_main_window(const WindowConfig& config);
  std::vector<std::string> deep_links_in(const std::vector<std::string>& args) const;
  std::string page_url(const WindowConfig& config) const;

  Builder builder_;
  Context context_;
  std::vector<std::string> args_;
  RunEventHook on_run_event_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  // Tells the first command line, which starts the application, from those of later starts.
  bool started_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  // Set for good by the first quit; later calls return at once and new folder pickers are refused.
  bool quitting_ = false;
  // Another process holds the application id: this one hands its command line over.
  bool remote_ = false;
  std::string executable_;
  // Filled when a window with a bridge is built and read by serve, so that the page's policy
  // admits the injected scripts.
  std::vector<std::string> shell_hashes_;
  // Set by start before the first window is built, as the channel script and the origin checks
  // depend on it.
  std::string page_origin_;

  // Guards the lists below. Hooks and callbacks are called without it, since they may come back
  // into methods that lock it.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<GtkShellWindow>> windows_;
  std::vector<std::shared_ptr<GtkShellTray>> trays_;
  // Has no value when the application was started without a link.
  std::optional<std::vector<std::string>> startup_links_;
  std::vector<std::shared_ptr<PendingPick>> picks_;
};

App& GtkShellTray::shell_app() { return shell_; }

// ------------------------------------------------------------------ set-up

Status GtkShell::init() {
  // The identifier doubles as the application id on the session bus, which needs at least two
  // parts: com.example.app is accepted, example alone is not.
  if (context_.info.identifier.empty() || g_application_id_is_valid(context_.info.identifier.c_str()) == 0) {
    return std::unexpected(Error("the bundle identifier is not a valid application id"));
  }
  // Later code takes the first argument for the program's name, so there must be one even if the
  // caller passed none.
  if (args_.empty()) args_.emplace_back("kestrune-mirl");
  for (const auto& a : args_) {
    if (a == "--automation") automation_ = true;
  }
  // The variable counts when it is exactly "1"; "true" or "yes" leaves automation as the arguments
  // set it.
  if (const char* env = std::getenv("MIRL_AUTOMATION"); env != nullptr && std::string_view(env) == "1") {
    automation_ = true;
  }
  // Resolved now, before an update may replace the file.
  if (auto own = own_executable()) executable_ = own->string();

  int argc = 0;
  char** argv = nullptr;
  // GTK is given an empty argument list, so it takes no options out of args_. The checking form
  // reports a missing display instead of ending the process.
  if (gtk_init_check(&argc, &argv) == 0) {
    return std::unexpected(Error("cannot open the display"));
  }

  // With this flag the arguments of each start, also those made in another process, reach the
  // primary instance's command-line signal.
  application_ = gtk_application_new(context_.info.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                     static_cast<GtkShell*>(self)->on_command_line(cl);
                     return 0;
                   }),
                   this);
  GError* error = nullptr;
  // Registering here, before run, settles whether this process is the primary instance, and a bus
  // failure can still be returned as an error.
  if (g_application_register(G_APPLICATION(application_), nullptr, &error) == 0) {
    return std::unexpected(Error("the single-instance guard cannot start: " + take_error(error)));
  }
  // Asked now: once g_application_run has returned the application is no longer registered.
  remote_ = g_application_get_is_remote(G_APPLICATION(application_)) != 0;
  return {};
}

int GtkShell::run(RunEventHook on_run_event) {
  on_run_event_ = std::move(on_run_event);
  std::vector<char*> argv;
  // These pointers lead into args_, which must not change until g_application_run has returned.
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A later start hands its command line to the running instance and ends with its answer.
  const int status = g_application_run(G_APPLICATION(application_), static_cast<int>(args_.size()), argv.data());
  // A handed-over start ends without an Exit event, as no window or hook was started in this
  // process.
  if (remote_) return status;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::Exit, exit_code_});
  // If the program's file could not be determined in init, a requested restart becomes a normal
  // exit.
  if (restart_ && !executable_.empty()) {
    // Give up the bus name first so the new process becomes the primary instance.
    g_object_unref(application_);
    // Cleared because execv can fail, and the destructor would then release the application a
    // second time.
    application_ = nullptr;
    std::vector<std::string> arguments = restart_arguments(executable_);
    std::vector<char*> again;
    for (auto& a : arguments) again.push_back(a.data());
    // The list execv receives must end with a null pointer.
    again.push_back(nullptr);
    // On success this does not return: the new program takes over the process. The lines below are
    // for failure.
    execv(executable_.c_str(), again.data());
    std::cerr << "cannot restart " << executable_ << "\n";
    return 1;
  }
  return exit_code_;
}

std::vector<std::string> GtkShell::deep_links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> links;
  if (!builder_.deep_links_enabled() || context_.url_scheme.empty()) return links;
  // The colon belongs to the test: with the scheme app, "app:open" is a link but "apple:open" is
  // not.
  const std::string prefix = context_.url_scheme + ":";
  // Starts at 1 to pass over the program's name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(prefix)) links.push_back(args[i]);
  }
  return links;
}

// Runs in the primary instance for its own start and for each later one. The first call starts the
// application; the others tell the hook, then send their links to the pages.
void GtkShell::on_command_line(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  // The strings have been copied into args, so the array can be freed here.
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  const std::vector<std::string> links = deep_links_in(args);

  if (!started_) {
    started_ = true;
    if (!links.empty()) {
      std::scoped_lock lock(mutex_);
      // Stored before start runs, because building the page's window writes these links into its
      // script.
      startup_links_ = links;
    }
    start();
    return;
  }
  // The directory is that of the newer process, against which any relative paths in its arguments
  // have to be read.
  if (const auto& hook = builder_.second_instance_hook()) hook(*this, args, cwd != nullptr ? cwd : "");
  if (!links.empty()) {
    std::string payload = "[";
    // Builds a JSON array: two links a:1 and a:2 give ["a:1","a:2"]. The encoder takes care of
    // quotes and other special characters in a link.
    for (std::size_t i = 0; i < links.size(); ++i) payload += (i > 0 ? "," : "") + detail::json_string(links[i]);
    payload += "]";
    (void)emit(kDeepLinkEvent, payload);
  }
}

std::string GtkShell::page_url(const WindowConfig& config) const {
  // A development address replaces the content path of each window.
  if (context_.dev_url) return *context_.dev_url;
  std::string content = config.content;
  if (!content.starts_with('/')) content.insert(0, 1, '/');
  return std::string(detail::kPageOrigin) + content;
}

void GtkShell::start() {
  // Keeps the application running while it has no window; quit ends it explicitly.
  g_application_hold(G_APPLICATION(application_));
  // Comes before the windows are built, since the channel script takes the origin as its input.
  page_origin_ = context_.dev_url ? detail::origin_of(*context_.dev_url) : std::string(detail::kPageOrigin);

  web_context_ = webkit_web_context_new();
  refuse_downloads(web_context_);
  // Registered before any window exists, as build_main_window begins loading its page at once.
  webkit_web_context_register_uri_scheme(
      web_context_, std::string(detail::kPageScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Web features that need a secure context would otherwise be withheld from pages under this
  // scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(detail::kPageScheme).c_str());
  if (automation_) {
    // Allowed on the context before the views are made, each of which is then marked as controlled
    // by automation.
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<GtkShell*>(self)->on_automation(session);
                     }),
                     this);
  }

  // The windows come before the setup hook, so the hook can find them by label.
  for (const WindowConfig& config : context_.windows) build_main_window(config);

  if (const auto& setup = builder_.setup_hook()) {
    if (auto status = setup(*this); !status) {
      std::cerr << "failed to set up the application: " << status.error().text() << "\n";
      // A failed setup ends the program with code 1, and no Ready event is sent.
      quit(1);
      return;
    }
  }
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::Ready, 0});
}

void GtkShell::on_automation(WebKitAutomationSession* session) {
  WebKitApplicationInfo* app_info = webkit_application_info_new();
  webkit_application_info_set_name(app_info, context_.info.name.c_str());
  webkit_application_info_set_version(app_info, 0, 2, 46);
  webkit_automation_session_set_application_info(session, app_info);
  // The session keeps its own reference to the application info.
  webkit_application_info_unref(app_info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     auto* shell = static_cast<GtkShell*>(self);
                     for (const auto& config : shell->context_.windows) {
                       // Automation gets a window that is already there instead of a new one: the
                       // first in the configured order that still exists.
                       if (auto w = shell->find(config.label)) return w->view();
                     }
                     return nullptr;
                   }),
                   this);
}

void GtkShell::quit(int code) {
  // Quitting runs hooks and destroys windows, either of which may call quit again. The exit code
  // of the first call is the one that stays.
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  // Sent while the windows still exist, so the hook can still read or save their state.
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::ExitRequested, code});
  std::vector<std::shared_ptr<PendingPick>> picks;
  {
    std::scoped_lock lock(mutex_);
    // Takes the whole list at once, so the callbacks below run without the lock.
    picks.swap(picks_);
  }
  for (const auto& pick : picks) {
    if (pick->done) pick->done(std::unexpected(Error(std::string(kChannelClosed))));
    // A response that the dialog still sends later finds no callback and does nothing.
    pick->done = nullptr;
  }
  // Walks the snapshot, because destroying a window leads to window_destroyed, which changes the
  // list itself.
  for (const auto& w : windows()) {
    auto* gw = static_cast<GtkShellWindow*>(w.get());
    // Destroying sends no CloseRequested, so a hook that hides windows instead of closing them
    // cannot hold up the exit.
    if (gw->alive()) gtk_widget_destroy(gw->widget());
  }
  g_application_quit(G_APPLICATION(application_));
}

// ------------------------------------------------------------------ windows

extern "C" {
static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
static void on_destroy(GtkWidget*, gpointer data);
static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
static void on_view_close(WebKitWebView*, gpointer data);
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
static void on_ready_to_show(WebKitWebView* view, gpointer data);
}

// The data handed to a window's signal handlers. The window is held weakly, so a connected signal
// does not keep it alive, and handlers return early once it is gone.
struct WindowLink {
  GtkShell* shell;
  std::weak_ptr<GtkShellWindow> window;
};

// The part common to configured windows, run-time windows and pop-ups: wraps a finished view in a
// window, connects the signals and lists it. Size, loading and showing are left to the callers.
std::shared_ptr<GtkShellWindow> GtkShell::build_window(const std::string& label, const std::string& title,
                                                       WebKitWebView* view, bool bridge) {
  auto w = std::make_shared<GtkShellWindow>(*this, label);
  GtkWidget* widget = gtk_application_window_new(application_);
  gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
  // The label names the window to the system too (WM_WINDOW_ROLE).
  gtk_window_set_role(GTK_WINDOW(widget), label.c_str());
  // The container takes over the new view's floating reference, so the view lives as long as the
  // window holds it.
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  w->attach(widget, view, bridge);
  // Belongs to the widget, which deletes it when it is finalized. The view's handlers use the same
  // pointer, so window_destroyed disconnects them: a view may be referenced elsewhere and outlive
  // its window.
  auto* link = new WindowLink{this, w};
  g_object_set_data_full(G_OBJECT(widget), "mirl-link", link, [](gpointer p) { delete static_cast<WindowLink*>(p); });
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), link);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), link);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), link);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), link);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), link);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), link);
  g_signal_connect(view, "create", G_CALLBACK(on_create_view), link);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), link);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), link);
  {
    std::scoped_lock lock(mutex_);
    // Callers load the page after this, so serve and on_script_message can already find the window
    // by its view.
    windows_.push_back(w);
  }
  return w;
}

// Builds a window from the configuration. If the main capability names its label, it also gets the
// bridge: two scripts, a message handler and access to the page's files.
std::shared_ptr<GtkShellWindow> GtkShell::build_main_window(const WindowConfig& config) {
  const bool bridge = std::ranges::find(context_.main_capability.windows, config.label) !=
                      context_.main_capability.windows.end();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (bridge) {
    detail::BridgeInfo info{context_.info.name, context_.info.version, context_.info.identifier,
                            startup_deep_links(), builder_.opener_enabled() && builder_.opener_page_script()};
    const std::string page = detail::page_script(info);
    const std::string channel = detail::channel_script(page_origin_);
    // Hashes of the very texts injected below; serve puts them into the page's policy.
    shell_hashes_ = {sha256_source(page), sha256_source(channel)};
    // Runs at document start, so window.__MIRL__ exists before the page's own scripts look for it.
    // Frames inside the page do not get it.
    WebKitUserScript* page_script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // An isolated world shares the document but not the script objects, so the page's code cannot
    // call the native handler directly and has to go through this script.
    WebKitUserScript* channel_script = webkit_user_script_new_for_world(
        channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        std::string(detail::kBridgeWorld).c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_content_manager_add_script(content, channel_script);
    webkit_user_script_unref(page_script);
    webkit_user_script_unref(channel_script);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, std::string(detail::kMessageHandler).c_str(), std::string(detail::kBridgeWorld).c_str());
  }
  // The context and the content manager are set while the view is constructed; they cannot be
  // exchanged afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  auto w = build_window(config.label, config.title, view, bridge);
  if (bridge) {
    // The part after the colons limits the signal to our handler's name.
    const std::string signal = "script-message-received::" + std::string(detail::kMessageHandler);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer link) {
                       auto* l = static_cast<WindowLink*>(link);
                       if (auto win = l->window.lock()) {
                         l->shell->on_script_message(win->view(), webkit_javascript_result_get_js_value(result));
                       }
                     }),
                     g_object_get_data(G_OBJECT(w->widget()), "mirl-link"));
  }
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  GtkWindow* window = GTK_WINDOW(w->widget());
  gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  GdkGeometry hints{};
  // The mask tells GTK which fields of the hints count. Without its bit, an unset maximum is
  // ignored instead of being read as zero.
  int mask = 0;
  if (config.min_inner_size) {
    hints.min_width = static_cast<int>(config.min_inner_size->width);
    hints.min_height = static_cast<int>(config.min_inner_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = static_cast<int>(config.max_inner_size->width);
    hints.max_height = static_cast<int>(config.max_inner_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Four bytes for each pixel: an icon of 32 by 32 needs exactly 4096. Any other length leaves the
  // window without an icon, since the pixel buffer would otherwise be read past its end. The
  // product is worked out in size_t.
  if (context_.icon.width > 0 && context_.icon.rgba.size() == std::size_t{context_.icon.width} * context_.icon.height * 4) {
    // Copies the pixels, so the icon does not depend on the context's buffer.
    GBytes* bytes = g_bytes_new(context_.icon.rgba.data(), context_.icon.rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(context_.icon.width),
                                                static_cast<int>(context_.icon.height),
                                                static_cast<int>(context_.icon.width * 4));
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  // Comes after all connections, so that the first messages and navigations are already handled.
  webkit_web_view_load_uri(view, page_url(config).c_str());
  // A hidden window has loaded its page all the same and can be shown later without a wait.
  if (config.visible) {
    gtk_widget_show(w->widget());
    if (config.focused) gtk_window_present(window);
  }
  return w;
}

// Can be called from any thread: the building is done on the main thread, and the caller waits for
// the window or the error. A pop-up is the exception, as it answers a WebKit signal that expects
// the view before it returns.
Result<std::shared_ptr<Window>> GtkShell::create_window(WindowSpec spec) {
  if (spec.label.empty()) return std::unexpected(Error("a window needs a label"));
  if (spec.opener != nullptr && !on_main_thread()) {
    return std::unexpected(Error("a pop-up window must be built on the main thread"));
  }
  auto build = [this](WindowSpec& s) -> Result<std::shared_ptr<Window>> {
    // Checked on the main thread, where windows are built, so two callers asking for the same
    // label cannot both pass.
    if (find(s.label)) return std::unexpected(Error("a window labelled " + s.label + " already exists"));
    // Null until start has run, for instance when a window is asked for before the loop is
    // entered.
    if (web_context_ == nullptr) return std::unexpected(Error("the shell is not running"));
    WebKitWebView* view = nullptr;
    if (s.opener != nullptr) {
      // A pop-up shares its opener's configuration, as the page that opens it expects.
      auto opener = std::static_pointer_cast<WebKitWebView>(s.opener->native);
      // A related view takes over its opener's context, which WebKit requires of a view returned
      // from the create signal.
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.get(), nullptr));
    } else {
      // Never the main window's context: nothing of the page's is within reach.
      auto context = remote_context();
      if (!context) return std::unexpected(context.error());
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, nullptr));
      // Released with the view, which needs its context until it is gone.
      g_object_set_data_full(G_OBJECT(view), "mirl-web-context", *context, g_object_unref);
    }
    // Without a bridge the window gets no replies or events, and serve refuses it the page's
    // files.
    auto w = build_window(s.label, s.title, view, false);
    // Set before anything is loaded, so the filter also judges the first address.
    w->navigation_filter = std::move(s.navigation_filter);
    w->new_window_hook = std::move(s.new_window_hook);
    if (s.event_hook) w->on_event(std::move(s.event_hook));
    GtkWindow* window = GTK_WINDOW(w->widget());
    if (s.inner_size) {
      gtk_window_set_default_size(window, static_cast<int>(s.inner_size->width), static_cast<int>(s.inner_size->height));
    }
    if (s.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(s.min_inner_size->width);
      hints.min_height = static_cast<int>(s.min_inner_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, s.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, s.decorated ? TRUE : FALSE);
    // A given position wins over centring.
    if (s.position) {
      gtk_window_move(window, static_cast<int>(s.position->x), static_cast<int>(s.position->y));
    } else if (s.centered) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (s.opener != nullptr) {
      // The requested page loads into the view; it is shown when the page asks for it.
      w->popup = true;
      g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show),
                       g_object_get_data(G_OBJECT(w->widget()), "mirl-link"));
    } else {
      // A run-time window loads its address here; for a pop-up, WebKit does the loading itself.
      webkit_web_view_load_uri(view, s.url.c_str());
      gtk_widget_show(w->widget());
      if (s.focused) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
      }
    }
    return std::static_pointer_cast<Window>(w);
  };
  // The spec moves into the task, as its hooks and address must last until the main thread gets to
  // it.
  return call_on_main<Result<std::shared_ptr<Window>>>([build, spec = std::move(spec)]() mutable { return build(spec); });
}

// Asks the opener's hook for a window to answer a page's request. A null result at any step means
// that no window opens.
std::shared_ptr<GtkShellWindow> GtkShell::on_create(GtkShellWindow& opener, WebKitNavigationAction* action) {
  if (!opener.new_window_hook) return nullptr;
  NewWindowRequest request;
  request.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.opener_label = opener.label();
  // Holds a counted reference to the opener's view and releases it with the last copy of the
  // request, so create_window can use it as the related view.
  request.native = std::shared_ptr<void>(g_object_ref(opener.view()), g_object_unref);
  auto w = opener.new_window_hook(*this, request);
  if (!w) return nullptr;
  auto built = std::dynamic_pointer_cast<GtkShellWindow>(w);
  // The hook may return any window, but WebKit accepts only a view related to the opener's, so a
  // window not built as a pop-up is turned down.
  if (!built || !built->popup) return nullptr;
  return built;
}

void GtkShell::window_destroyed(GtkShellWindow* raw) {
  std::shared_ptr<GtkShellWindow> gone;
  {
    std::scoped_lock lock(mutex_);
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == raw; });
    // GTK can send destroy more than once for a widget; the window is then no longer listed, and
    // the Destroyed event is not repeated.
    if (it == windows_.end()) return;
    // Holds the window through the steps below, since the list may have had the last reference.
    gone = *it;
    windows_.erase(it);
  }
  // Handlers go before the widgets do, so nothing calls back into a window being torn down.
  if (gone->view() != nullptr) g_signal_handlers_disconnect_matched(gone->view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                                    nullptr, g_object_get_data(G_OBJECT(gone->widget()), "mirl-link"));
  gone->mark_gone();
  WindowEvent event(WindowEventKind::Destroyed);
  // The window is off the list and the lock is released by now, so a hook may build a new window
  // with the same label.
  window_event(gone, event);
}

extern "C" {

static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w) return FALSE;
  WindowEvent event(WindowEventKind::CloseRequested);
  link->shell->window_event(w, event);
  // TRUE stops GTK from destroying the window, which is what it does by default after FALSE.
  return event.close_prevented() ? TRUE : FALSE;
}

static void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) link->shell->window_destroyed(w.get());
}

static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) {
    w->set_minimized_state((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    w->set_visible_state(gtk_widget_get_visible(widget) != 0);
  }
  // FALSE lets GTK's own handling of the event go on; the focus handlers below return it for the
  // same reason.
  return FALSE;
}

static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) {
    // Refreshed before the hooks run, so that is_visible is up to date for them.
    w->set_visible_state(gtk_widget_get_visible(widget) != 0);
    WindowEvent event(WindowEventKind::Focused);
    link->shell->window_event(w, event);
  }
  return FALSE;
}

static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto w = link->window.lock()) {
    WindowEvent event(WindowEventKind::Unfocused);
    link->shell->window_event(w, event);
  }
  return FALSE;
}

// Decides where a view may go. TRUE means that the decision was made here; FALSE leaves it to
// WebKit, which by default lets the page go on.
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w) return FALSE;
  // A response decision is of a different type, and the cast below would not fit it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->bridge()) {
    // The page's window stays on the page's origin and opens no windows of its own.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !link->shell->page_origin_matches(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // New-window requests are not put to the filter; they go on to on_create_view and the window's
  // new_window_hook.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->navigation_filter && !w->navigation_filter(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  // A null view tells WebKit to open nothing.
  if (!w || w->bridge()) return nullptr;
  auto popup = link->shell->on_create(*w, action);
  return popup ? GTK_WIDGET(popup->view()) : nullptr;
}

// window.close() from a page: a close request, as from the window's close button. The page's
// own window is only ever hidden, so the tray, a second start and deep links can show it.
static void on_view_close(WebKitWebView*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w || !w->alive()) return;
  WindowEvent event(WindowEventKind::CloseRequested);
  link->shell->window_event(w, event);
  // The event goes through the same hooks as a click on the close button, and a hook may have
  // hidden the window itself.
  if (event.close_prevented()) return;
  if (w->bridge()) {
    gtk_widget_hide(w->widget());
  } else {
    gtk_widget_destroy(w->widget());
  }
}

// The page's web process died (crash, out of memory, killed): the page loads again.
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  // Windows without a bridge are left as they are. An end that was asked for through the API is no
  // crash, and reloading would undo it.
  if (!w || !w->alive() || !w->bridge() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_reload(view);
}

static void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto w = link->window.lock();
  if (!w) return;
  // Filled with what the page asked for when it opened the pop-up. A size counts when both sides
  // are above zero, and a position of 0,0 is taken as none given, so 400 by 300 at 0,0 resizes the
  // window but does not move it.
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  GtkWindow* window = GTK_WINDOW(w->widget());
  if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(window, geometry.width, geometry.height);
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(window, geometry.x, geometry.y);
  gtk_widget_show(w->widget());
  gtk_window_present(window);
}

}  // extern "C"

// ------------------------------------------------------------------ page channel

void GtkShell::serve(WebKitURISchemeRequest* request) {
  // WebKit takes its own copy of the error, so ours is freed right after.
  auto refuse = [request](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  auto w = find_by_view(webkit_uri_scheme_request_get_web_view(request));
  // The page's files are served to the page's own window only, under its own origin.
  if (!w || !w->bridge()) return refuse("not available to this window");
  if (detail::origin_of(webkit_uri_scheme_request_get_uri(request)) != detail::kPageOrigin) {
    return refuse("unknown host");
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is looked up like an empty one, which leads to the start page.
  auto asset = find_asset(context_.assets, path != nullptr ? path : "");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string type = media_type(asset->key, asset->bytes);
  std::optional<std::string> csp;
  // The policy goes out with documents; scripts, styles and images are governed by the document
  // that loads them.
  if (type == "text/html") {
    std::optional<std::string> nonce;
    // The nonce is made for this answer alone, and a document without the marker gets none.
    // Sixteen bytes give 24 base64 characters.
    if (asset->bytes.find(detail::kNonceMarker) != std::string::npos) {
      guint8 random[16];
      for (auto& b : random) b = static_cast<guint8>(g_random_int_range(0, 256));
      gchar* encoded = g_base64_encode(random, sizeof random);
      nonce = encoded;
      g_free(encoded);
      std::size_t at = 0;
      while ((at = asset->bytes.find(detail::kNonceMarker, at)) != std::string::npos) {
        asset->bytes.replace(at, detail::kNonceMarker.size(), *nonce);
        // Goes on behind the inserted text, so the search does not run over it again.
        at += nonce->size();
      }
    }
    std::vector<std::string> document_hashes;
    // Looked up under the key that matched, which can differ from the requested path, for example
    // /index.html for an unknown one.
    if (context_.assets.csp_hashes) document_hashes = context_.assets.csp_hashes(asset->key);
    csp = detail::complete_csp(context_.csp, shell_hashes_, document_hashes, nonce);
  }
  // Makes a copy, because the asset ends with this call while WebKit may read the stream later.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Hands one message to a window's page. It is dropped without an error if the window is gone, has
// no bridge or shows an address outside the page's origin.
void GtkShell::deliver(const std::shared_ptr<GtkShellWindow>& w, const std::string& message) {
  if (!w->alive() || !w->bridge()) return;
  const char* uri = webkit_web_view_get_uri(w->view());
  if (uri == nullptr || !page_origin_matches(uri)) return;
  const std::string script = detail::deliver_script(message);
  // The script runs in the isolated world, where the channel script lives. Its result is not
  // waited for.
  webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(detail::kBridgeWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::on_script_message(WebKitWebView* view, JSCValue* value) {
  auto w = find_by_view(view);
  if (!w || !w->bridge()) return;
  const char* uri = webkit_web_view_get_uri(view);
  // The address is checked for each message, not once for the window, because a view can change
  // what it shows.
  if (uri == nullptr || !page_origin_matches(uri)) return;
  if (value == nullptr || jsc_value_is_string(value) == 0) return;
  gchar* raw = jsc_value_to_string(value);
  auto read = detail::read_page_message(raw);
  g_free(raw);
  // Commands may answer late; a strong pointer here would keep a destroyed window's object alive
  // until they do.
  std::weak_ptr<GtkShellWindow> weak = w;
  // Makes the responder for one request id. The answer may come from any thread: it is posted to
  // the main thread, and the window is looked up there, just before delivery.
  auto answer_to = [this, weak](std::string id) {
    return [this, weak, id = std::move(id)](CommandAnswer answer) {
      post_to_main([this, weak, id, answer = std::move(answer)] {
        if (auto win = weak.lock()) deliver(win, detail::answer_message(id, answer.ok, answer.body));
      });
    };
  };
  if (!read) {
    // A message that names its request is answered, so the page's call does not wait forever.
    if (read.error().id) answer_to(*read.error().id)({false, read.error().reason});
    return;
  }
  detail::PageMessage& message = *read;
  // Copied, since the message is moved away when a command is invoked.
  const std::string type = message.type;
  auto reply = answer_to(message.id);
  // The handler is given the responder and can answer after this method has returned. The requests
  // below are answered before it ends.
  if (type == "invoke") return detail::invoke_command(builder_.command_handler(), *this, std::move(message), reply);
  if (type == "open") {
    if (!builder_.opener_enabled()) return reply({false, "opening addresses is not enabled"});
    if (!message.url) return reply({false, "invalid request: the url is not a text"});
    auto status = open_with_system(*message.url);
    return reply(status ? CommandAnswer{true, "null"} : CommandAnswer{false, status.error().text()});
  }
  if (type == "start-dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->widget()));
    int x = 0;
    int y = 0;
    // The page's message carries no pointer event, so the position is asked from the device. The
    // drag begins with button 1, the primary one.
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->widget()), 1, x, y, GDK_CURRENT_TIME);
    return reply({true, "null"});
  }
  if (type == "toggle-maximize") {
    GtkWindow* window = GTK_WINDOW(w->widget());
    if (gtk_window_is_maximized(window) != 0) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return reply({true, "null"});
  }
  // Answered as a failure, so the page's call ends instead of waiting.
  reply({false, "unknown request " + type});
}

// Sends an event to the window with the given label, or to all of them when the label is null.
// Success means that the event was posted; an unknown label or a page that cannot receive it is
// not reported.
Status GtkShell::emit_to_pages(const std::string* label, std::string_view event, std::string_view payload_json) {
  std::string message = detail::event_message(event, payload_json);
  std::optional<std::string> target;
  // Copied, as the caller's string may be gone when the task runs.
  if (label != nullptr) target = *label;
  post_to_main([this, message = std::move(message), target = std::move(target)] {
    for (const auto& w : windows()) {
      auto gw = std::static_pointer_cast<GtkShellWindow>(w);
      if (target && gw->label() != *target) continue;
      deliver(gw, message);
    }
  });
  return {};
}

Status GtkShell::open_with_system_impl(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == 0) {
    return std::unexpected(Error(take_error(error)));
  }
  return {};
}

// ------------------------------------------------------------------ folder picker

void GtkShell::pick_folder(FolderPickOptions options, FolderPickCallback done) {
  post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
    // quit has already answered the pickers that were open; one added now would get no answer from
    // it.
    if (quitting_) {
      done(std::unexpected(Error(std::string(kChannelClosed))));
      return;
    }
    GtkWindow* parent = nullptr;
    // The parent may have been closed in the meantime; the dialog then opens without one.
    if (auto w = find(options.parent_label); w && w->alive()) parent = GTK_WINDOW(w->widget());
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (options.start_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.start_folder->c_str());
    }
    auto pick = std::make_shared<PendingPick>(PendingPick{dialog, std::move(done)});
    {
      std::scoped_lock lock(mutex_);
      // Listed so that quit can answer it if the user has not chosen by then.
      picks_.push_back(pick);
    }
    struct Link {
      GtkShell* shell;
      std::shared_ptr<PendingPick> pick;
    };
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
          auto* link = static_cast<Link*>(data);
          {
            std::scoped_lock lock(link->shell->mutex_);
            // Taken off the list before the callback runs, and in a block of its own so that the
            // callback runs without the lock.
            std::erase(link->shell->picks_, link->pick);
          }
          std::optional<std::filesystem::path> chosen;
          // A cancelled dialog gives a result without a folder, not an error; the error is kept
          // for a shell that is quitting.
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = std::filesystem::path(path);
              g_free(path);
            }
          }
          // The callback is taken out before it is called, so it runs at most once. It is empty
          // here if quit has already answered.
          if (auto callback = std::exchange(link->pick->done, nullptr)) callback(FolderPickResult(chosen));
          g_object_unref(d);
        }),
        new Link{this, pick}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// ------------------------------------------------------------------ tray

std::filesystem::path GtkShell::runtime_dir() const {
  // The identifier keeps the files of different applications apart within the user's runtime
  // folder.
  return std::filesystem::path(g_get_user_runtime_dir()) / context_.info.identifier;
}

Result<std::shared_ptr<Tray>> GtkShell::create_tray(TraySpec spec) {
  if (spec.id.empty()) return std::unexpected(Error("a tray icon needs an id"));
  auto build = [this](TraySpec s) -> Result<std::shared_ptr<Tray>> {
    if (tray(s.id)) return std::unexpected(Error("a tray icon with id " + s.id + " already exists"));
    auto t = std::make_shared<GtkShellTray>(*this, std::move(s));
    // Listed after a successful build, so a tray that failed does not block its id for another
    // try.
    if (auto status = t->build(runtime_dir() / "tray"); !status) return std::unexpected(status.error());
    std::scoped_lock lock(mutex_);
    trays_.push_back(t);
    return std::static_pointer_cast<Tray>(t);
  };
  return call_on_main<Result<std::shared_ptr<Tray>>>([build, spec = std::move(spec)]() mutable { return build(std::move(spec)); });
}

Status GtkShellTray::write_icon(const std::vector<std::uint8_t>& png) {
  // The image is decoded just to check it; what is stored below are the original bytes. Checking
  // first means that a broken image leaves the current file and name alone.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // Some faults, such as a file cut short, show when the loader is closed, so both steps must
  // succeed. Closing is not tried after a failed write, and the error is that of the step that
  // failed.
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != 0 &&
                  gdk_pixbuf_loader_close(loader, &error) != 0;
  g_object_unref(loader);
  if (!ok) return std::unexpected(Error("the tray image cannot be decoded: " + take_error(error)));
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  if (ec) return std::unexpected(Error("the tray image cannot be stored: " + ec.message()));
  // A new name each time, so the panel does not keep showing a cached image.
  icon_name_ = id_ + "-" + std::to_string(icon_serial_++);
  std::ofstream out(std::filesystem::path(icon_dir_) / (icon_name_ + ".png"), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Also catches a file that could not be opened, as writing to such a stream fails.
  if (!out) return std::unexpected(Error("the tray image cannot be stored"));
  return {};
}

Status GtkShellTray::build(const std::filesystem::path& icon_dir) {
  icon_dir_ = icon_dir.string();
  const TraySpec s = spec();
  // Comes first because the indicator is created with the folder and the name that this step sets.
  if (auto status = write_icon(s.png); !status) return status;
  indicator_ = app_indicator_new_with_path(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir_.c_str());
  if (indicator_ == nullptr) return std::unexpected(Error("the tray icon cannot be made"));
  app_indicator_set_title(indicator_, s.tooltip.c_str());
  app_indicator_set_icon_full(indicator_, icon_name_.c_str(), s.tooltip.c_str());
  // The menu is in place before the icon is made active.
  rebuild_menu();
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// Builds the whole menu anew from the current spec, so changes to items or labels need no matching
// against the old widgets. Runs on the main thread.
void GtkShellTray::rebuild_menu() {
  if (indicator_ == nullptr) return;
  const Menu m = menu();
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const MenuItem& item : m.items()) {
    GtkWidget* widget = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    if (!item.separator) {
      // Holds its own copy of the item's id, since the menu copy being walked ends with this
      // method. The signal's connection deletes it along with the widget.
      struct Link {
        GtkShellTray* tray;
        std::string id;
      };
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* link = static_cast<Link*>(data);
            // The spec is read at the moment of the click, and as a copy, so the handler runs
            // without the tray's lock and may change the menu itself.
            const TraySpec current = link->tray->spec();
            if (current.on_menu_item) current.on_menu_item(link->tray->shell_app(), link->id);
          }),
          new Link{this, item.id}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
          static_cast<GConnectFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  gtk_widget_show_all(gtk_menu);
  // The indicator takes its own reference; the old menu goes with it.
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
}

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(Builder builder, Context context, std::vector<std::string> args) {
  // Created on the heap before init, which hands the shell's address to GTK signals; the object
  // must not move after that. If init fails, it is destroyed here and the caller gets the error.
  auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(context), std::move(args));
  if (auto status = shell->init(); !status) return std::unexpected(status.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace mirl::shell
