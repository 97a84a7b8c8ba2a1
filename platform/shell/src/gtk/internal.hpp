#pragma once

// The GTK 3 + WebKitGTK shell's own types, shared by its files: one file per concern
// (application, windows, page channel, asset scheme, folder picker, tray).

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mirl/shell/app.hpp"
#include "mirl/shell/shell.hpp"

#include "../bridge.hpp"

namespace mirl::shell::gtk {

class GtkShell;

// Hands the single-instance name back to the bus.
void release_instance_name(const std::string& identifier);

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// Runs `task` on the main thread: at once when already there, else after earlier posts.
inline void post_to_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `task` on the main thread and waits for its result (at once when already there).
template <class T>
T call_on_main(std::function<T()> task) {
  if (on_main_thread()) return task();
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> result;
  };
  auto outcome = std::make_shared<Outcome>();
  post_to_main([outcome, task = std::move(task)] {
    T r = task();
    std::scoped_lock lock(outcome->m);
    outcome->result = std::move(r);
    outcome->cv.notify_all();
  });
  std::unique_lock lock(outcome->m);
  outcome->cv.wait(lock, [&] { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

// The message of a GLib error, which it frees; "unknown error" when there is none.
inline std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// No page of ours asks for a download, and remote pages may not write into the user's folders:
// every download is stopped before it has a destination.
void refuse_downloads(WebKitWebContext* context);

// Lets the context accept the certificate a test or demo build trusts through
// gtk_testing::ScopedRemoteTrust, for its page hosts (the application's page) or its hosts
// (the remote windows) only; without that guard, or without such hosts, nothing.
Result<void> accept_trusted_certificate(WebKitWebContext* context, bool page);

// ------------------------------------------------------------------ windows

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  const std::string& label() const noexcept override { return label_; }

  Status show() override {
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
      if (w.view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(w.view_));
    });
  }
  Status close() override {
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
  bool is_visible() const override { return alive_ && visible_; }
  bool is_minimized() const override { return minimized_; }
  void on_event(WindowEventHook hook) override {
    std::scoped_lock lock(mutex_);
    hooks_.push_back(std::move(hook));
  }

  // Main thread only.
  void attach(GtkWidget* widget, WebKitWebView* view, bool bridge) {
    widget_ = widget;
    view_ = view;
    bridge_ = bridge;
    alive_ = true;
  }
  GtkWidget* widget() const noexcept { return widget_; }
  WebKitWebView* view() const noexcept { return view_; }
  bool bridge() const noexcept { return bridge_; }
  bool alive() const noexcept { return alive_; }
  void mark_gone() noexcept { alive_ = false; visible_ = false; }
  void set_visible_state(bool v) noexcept { visible_ = v; }
  void set_minimized_state(bool m) noexcept { minimized_ = m; }
  std::vector<WindowEventHook> hooks() const {
    std::scoped_lock lock(mutex_);
    return hooks_;
  }

  NavigationFilter navigation_filter;
  NewWindowHook new_window_hook;
  bool popup = false;
  // Main thread. Deep links wait here until the window's page says it listens for them (a
  // page still loading would lose them); each page of the window says so again.
  bool page_listens_for_links = false;
  std::vector<std::string> waiting_links;

 private:
  Status request(std::function<void(GtkShellWindow&)> action) {
    if (!alive_) return std::unexpected(Error("the window " + label_ + " is gone"));
    post_to_main([self = shared_from_this(), action = std::move(action)] {
      if (self->alive_) action(*self);
    });
    return {};
  }

  GtkShell& shell_;
  std::string label_;
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool bridge_ = false;
  std::atomic<bool> alive_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimized_{false};
  mutable std::mutex mutex_;
  std::vector<WindowEventHook> hooks_;
};

// ------------------------------------------------------------------ tray

class GtkShellTray final : public Tray {
 public:
  GtkShellTray(GtkShell& shell, TraySpec spec) : shell_(shell), id_(spec.id), spec_(std::move(spec)) {}
  ~GtkShellTray() override {
    if (theme_handler_ != 0) g_signal_handler_disconnect(gtk_settings_get_default(), theme_handler_);
    if (dark_handler_ != 0) g_signal_handler_disconnect(gtk_settings_get_default(), dark_handler_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  const std::string& id() const noexcept override { return id_; }
  Status set_menu(Menu menu) override {
    {
      std::scoped_lock lock(mutex_);
      spec_.menu = std::move(menu);
    }
    post_to_main([this] { rebuild_menu(); });
    return {};
  }
  Status set_item_label(std::string_view item_id, std::string label) override {
    {
      std::scoped_lock lock(mutex_);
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
    // The theme's colours are read on the main thread.
    return call_on_main<Status>([this, png = std::move(png), template_image]() mutable -> Status {
      if (auto st = write_icon(png, template_image); !st) return st;
      {
        std::scoped_lock lock(mutex_);
        spec_.png = std::move(png);
        spec_.template_image = template_image;
      }
      show_icon();
      return {};
    });
  }
  Menu menu() const override {
    std::scoped_lock lock(mutex_);
    return spec_.menu;
  }
  TraySpec spec() const {
    std::scoped_lock lock(mutex_);
    return spec_;
  }
  App& shell_app();

  // Main thread.
  Status build(const std::filesystem::path& icon_dir);

 private:
  // Writes the image as the next icon file; a template image is drawn in the foreground
  // colour of the desktop's theme, as the panel shows its own symbols.
  Status write_icon(const std::vector<std::uint8_t>& png, bool template_image);
  void show_icon();
  // A template image is drawn again when the desktop's theme changes.
  void follow_theme();
  void rebuild_menu();

  GtkShell& shell_;
  std::string id_;
  mutable std::mutex mutex_;
  TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
  std::string icon_dir_;
  std::string icon_name_;
  unsigned icon_serial_ = 0;
  gulong theme_handler_ = 0;
  gulong dark_handler_ = 0;
};

// ------------------------------------------------------------------ shell

struct PendingPick {
  GtkFileChooserNative* dialog = nullptr;
  FolderPickCallback done;
};

class GtkShell final : public App, public Shell {
 public:
  GtkShell(Builder builder, Context context, std::vector<std::string> args)
      : builder_(std::move(builder)), context_(std::move(context)), args_(std::move(args)) {}

  ~GtkShell() override {
    if (web_context_ != nullptr) g_object_unref(web_context_);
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
    return {windows_.begin(), windows_.end()};
  }
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  std::optional<std::vector<std::string>> startup_deep_links() const override {
    std::scoped_lock lock(mutex_);
    return startup_links_;
  }
  void exit(int code) override {
    post_to_main([this, code] { quit(code); });
  }
  void restart() override {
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
      if (w->view() == view) return w;
    }
    return nullptr;
  }
  void window_event(const std::shared_ptr<GtkShellWindow>& w, WindowEvent& event) {
    if (const auto& hook = builder_.window_event_hook()) hook(*w, event);
    for (const auto& hook : w->hooks()) hook(*w, event);
  }
  void window_destroyed(GtkShellWindow* raw);
  void on_script_message(WebKitWebView* view, JSCValue* value);
  void serve(WebKitURISchemeRequest* request);
  void register_page_scheme();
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
  void add_application_menu_keys();
  void quit(int code);
  void deliver(const std::shared_ptr<GtkShellWindow>& w, const std::string& message);
  void deliver_links(const std::shared_ptr<GtkShellWindow>& w, const std::string& message);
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
  bool started_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  bool quitting_ = false;
  // Another process holds the application id: this one hands its command line over.
  bool remote_ = false;
  std::string executable_;
  std::vector<std::string> shell_hashes_;
  std::string page_origin_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<GtkShellWindow>> windows_;
  std::vector<std::shared_ptr<GtkShellTray>> trays_;
  std::optional<std::vector<std::string>> startup_links_;
  std::vector<std::shared_ptr<PendingPick>> picks_;
};

}  // namespace mirl::shell::gtk
