#include "internal.hpp"
#include "mirl/shell/executable.hpp"
#include "mirl/shell/gtk_shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "../text.hpp"

namespace mirl::shell {
namespace gtk {

namespace {

// Set in the environment just before a restart's exec: the new image has children to reap.
constexpr const char* kRestartedVariable = "MIRL_SHELL_RESTARTED";

// The processes whose parent is this one.
std::vector<GPid> own_children() {
  const std::string self = std::to_string(getpid());
  std::vector<GPid> children;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) return children;
  while (const gchar* entry = g_dir_read_name(proc)) {
    if (!std::all_of(entry, entry + std::strlen(entry), [](char c) { return c >= '0' && c <= '9'; })) continue;
    gchar* stat = nullptr;
    if (g_file_get_contents((std::string("/proc/") + entry + "/stat").c_str(), &stat, nullptr, nullptr) == 0) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold spaces and brackets, the rest does not.
    const std::string_view text(stat);
    const std::size_t close = text.rfind(')');
    if (close != std::string_view::npos && close + 4 < text.size()) {
      std::string_view rest = text.substr(close + 4);
      if (rest.substr(0, rest.find(' ')) == self) children.push_back(static_cast<GPid>(std::atoi(entry)));
    }
    g_free(stat);
  }
  g_dir_close(proc);
  return children;
}

}  // namespace

Status GtkShell::init() {
  // A restart keeps the process: the children of the run before it (its web processes, which
  // end once their connection to it is gone) are this run's to reap, or they stay defunct.
  if (g_getenv(kRestartedVariable) != nullptr) {
    g_unsetenv(kRestartedVariable);
    for (GPid child : own_children()) {
      g_child_watch_add(child, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
    }
  }
  if (context_.info.identifier.empty() || g_application_id_is_valid(context_.info.identifier.c_str()) == 0) {
    return std::unexpected(Error("the bundle identifier is not a valid application id"));
  }
  if (args_.empty()) args_.emplace_back("kestrune-mirl");
  for (const auto& a : args_) {
    if (a == "--automation") automation_ = true;
  }
  if (const char* env = std::getenv("MIRL_AUTOMATION"); env != nullptr && std::string_view(env) == "1") {
    automation_ = true;
  }
  // Resolved now, before an update may replace the file.
  if (auto own = own_executable()) executable_ = own->string();

  int argc = 0;
  char** argv = nullptr;
  if (gtk_init_check(&argc, &argv) == 0) {
    return std::unexpected(Error("cannot open the display"));
  }

  application_ = gtk_application_new(context_.info.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                     static_cast<GtkShell*>(self)->on_command_line(cl);
                     return 0;
                   }),
                   this);
  GError* error = nullptr;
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
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A later start hands its command line to the running instance and ends with its answer.
  const int status = g_application_run(G_APPLICATION(application_), static_cast<int>(args_.size()), argv.data());
  if (remote_) return status;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::Exit, exit_code_});
  if (restart_ && !executable_.empty()) {
    // Give up the bus name first so the new process becomes the primary instance.
    g_object_unref(application_);
    application_ = nullptr;
    release_instance_name(context_.info.identifier);
    std::vector<std::string> arguments = restart_arguments(executable_);
    std::vector<char*> again;
    for (auto& a : arguments) again.push_back(a.data());
    again.push_back(nullptr);
    g_setenv(kRestartedVariable, "1", TRUE);
    execv(executable_.c_str(), again.data());
    std::cerr << "cannot restart " << executable_ << "\n";
    return 1;
  }
  return exit_code_;
}

std::vector<std::string> GtkShell::deep_links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> links;
  if (!builder_.deep_links_enabled() || context_.url_scheme.empty()) return links;
  const std::string prefix = context_.url_scheme + ":";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(prefix)) links.push_back(args[i]);
  }
  return links;
}

void GtkShell::on_command_line(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  const std::vector<std::string> links = deep_links_in(args);

  if (!started_) {
    started_ = true;
    if (!links.empty()) {
      std::scoped_lock lock(mutex_);
      startup_links_ = links;
    }
    start();
    return;
  }
  if (const auto& hook = builder_.second_instance_hook()) hook(*this, args, cwd != nullptr ? cwd : "");
  if (!links.empty()) {
    std::string payload = "[";
    for (std::size_t i = 0; i < links.size(); ++i) payload += (i > 0 ? "," : "") + detail::json_string(links[i]);
    payload += "]";
    (void)emit(kDeepLinkEvent, payload);
  }
}

std::string GtkShell::page_url(const WindowConfig& config) const {
  if (context_.dev_url) return *context_.dev_url;
  std::string content = config.content;
  if (!content.starts_with('/')) content.insert(0, 1, '/');
  return std::string(detail::kPageOrigin) + content;
}

void GtkShell::start() {
  g_application_hold(G_APPLICATION(application_));
  page_origin_ = context_.dev_url ? detail::origin_of(*context_.dev_url) : std::string(detail::kPageOrigin);

  web_context_ = webkit_web_context_new();
  refuse_downloads(web_context_);
  // The page's requests to a backend served with a certificate the build was told to trust.
  if (auto trusted = accept_trusted_certificate(web_context_, true); !trusted) {
    std::cerr << "failed to set up the application: " << trusted.error().text() << "\n";
    quit(1);
    return;
  }
  register_page_scheme();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<GtkShell*>(self)->on_automation(session);
                     }),
                     this);
  }

  add_application_menu_keys();
  for (const WindowConfig& config : context_.windows) build_main_window(config);

  if (const auto& setup = builder_.setup_hook()) {
    if (auto status = setup(*this); !status) {
      std::cerr << "failed to set up the application: " << status.error().text() << "\n";
      quit(1);
      return;
    }
  }
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::Ready, 0});
}

// The application menu of the platform has no bar here; its two commands keep their usual
// keys. Accelerators are matched before the focused widget sees the key, so the page (a text
// field too) never receives them, as a native window's fields do not.
void GtkShell::add_application_menu_keys() {
  GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (const auto& hook = shell->builder_.quit_request_hook()) {
                       hook(*shell);
                     } else {
                       shell->quit(0);
                     }
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit_action));
  g_object_unref(quit_action);
  const gchar* quit_keys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(application_, "app.quit", quit_keys);
  const gchar* close_keys[] = {"<Primary>w", nullptr};
  gtk_application_set_accels_for_action(application_, "win.close", close_keys);
}

namespace {

// "major.minor.micro" as three numbers; what is missing or not a number counts as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
  std::array<guint64, 3> numbers{};
  for (guint64& number : numbers) {
    const std::size_t end = std::min(version.find('.'), version.size());
    std::from_chars(version.data(), version.data() + end, number);
    version.remove_prefix(std::min(end + 1, version.size()));
  }
  return numbers;
}

}  // namespace

void GtkShell::on_automation(WebKitAutomationSession* session) {
  WebKitApplicationInfo* app_info = webkit_application_info_new();
  webkit_application_info_set_name(app_info, context_.info.name.c_str());
  const auto [major, minor, micro] = version_numbers(context_.info.version);
  webkit_application_info_set_version(app_info, major, minor, micro);
  webkit_automation_session_set_application_info(session, app_info);
  webkit_application_info_unref(app_info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     auto* shell = static_cast<GtkShell*>(self);
                     for (const auto& config : shell->context_.windows) {
                       if (auto w = shell->find(config.label)) return w->view();
                     }
                     return nullptr;
                   }),
                   this);
}

void GtkShell::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::ExitRequested, code});
  std::vector<std::shared_ptr<PendingPick>> picks;
  {
    std::scoped_lock lock(mutex_);
    picks.swap(picks_);
  }
  for (const auto& pick : picks) {
    if (pick->done) pick->done(std::unexpected(Error(std::string(kChannelClosed))));
    pick->done = nullptr;
  }
  for (const auto& w : windows()) {
    auto* gw = static_cast<GtkShellWindow*>(w.get());
    if (gw->alive()) gtk_widget_destroy(gw->widget());
  }
  g_application_quit(G_APPLICATION(application_));
}

namespace {

// Calls the bus daemon on the process's shared session connection and drops the answer.
void call_bus_daemon(const char* method, GVariant* parameters, const GVariantType* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, parameters, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace

// The bus name is the connection's, not only the application's: it is handed back before the
// exec, so the new image finds it free.
void release_instance_name(const std::string& identifier) {
  call_bus_daemon("ReleaseName", g_variant_new("(s)", identifier.c_str()), nullptr);
}

}  // namespace gtk

void claim_instance_name(const std::string& identifier) {
  if (g_dbus_is_name(identifier.c_str()) == 0) return;
  // The process's shared connection: the application registers on it later and, owning the
  // name already, is the primary instance.
  constexpr guint32 kDoNotQueue = 4;
  gtk::call_bus_daemon("RequestName", g_variant_new("(su)", identifier.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"));
}

Result<std::unique_ptr<Shell>> make_gtk_shell(Builder builder, Context context, std::vector<std::string> args) {
  auto shell = std::make_unique<gtk::GtkShell>(std::move(builder), std::move(context), std::move(args));
  if (auto status = shell->init(); !status) return std::unexpected(status.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace mirl::shell