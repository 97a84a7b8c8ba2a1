#include "mirl/app/startup.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "mirl/app/build_settings.hpp"
#include "mirl/app/commands.hpp"
#include "mirl/app/config.hpp"
#include "mirl/app/install.hpp"
#include "mirl/app/process.hpp"
#include "mirl/app/services.hpp"
#include "mirl/app/main_window.hpp"
#include "mirl/app/tray.hpp"
#include "mirl/shell/executable.hpp"
#include "mirl/shell/gtk_shell.hpp"
#include "mirl/url/url.hpp"

namespace mirl::app {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(kStartupFailureStatus);
}

struct ConfigurationJob {
  std::optional<shell::Context> context;
  bool failed = false;
};

void* build_configuration(void* data) {
  auto* job = static_cast<ConfigurationJob*>(data);
  try {
    job->context = build_context();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it.
shell::Context build_context_on_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigurationStack);
  ConfigurationJob job;
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_configuration, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fatal("cannot create the configuration thread with an 8 MiB stack: " + std::string(std::strerror(created)));
  }
  pthread_setname_np(thread, "mirl-config");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fatal("building the configuration failed");
  return std::move(*job.context);
}

}  // namespace

bool is_absolute_url(std::string_view text) { return url::parse(text).has_value(); }

void on_second_instance(shell::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  show_main(app);
}

shell::Status on_setup(shell::App& app) {
  // The tray comes first; a tray that cannot be made ends the setup.
  if (auto made = tray::create(app); !made) return made;
  app.listen(std::string(shell::kDeepLinkEvent), [&app](const shell::Event& event) { on_deep_link(app, event); });
  // Only the first instance gets here: no installation of this application runs yet.
  clear_leftovers(app);
  return {};
}

void on_main_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested || window.label() != "main") return;
  event.prevent_close();
  (void)window.hide();
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::Reopen) show_main(app);
}

void on_deep_link(shell::App& app, const shell::Event& event) {
  const nlohmann::json payload = nlohmann::json::parse(event.payload, nullptr, false);
  if (!payload.is_array()) return;
  for (const auto& item : payload) {
    if (!item.is_string() || !is_absolute_url(item.get<std::string>())) return;
  }
  show_main(app);
}

shell::Builder make_builder() {
  shell::Builder builder;
  builder.single_instance(on_second_instance)
      .opener(true)
      .deep_links()
      .commands(dispatch_command)
      .setup(on_setup)
      .on_window_event(on_main_window_event)
      .on_quit_request(quit_when_idle);
  return builder;
}

Services process_services() {
  Services services{default_system(), with_environment_overrides(compiled_settings())};
  // The file a self-update replaces is the application's own, never a loader that started it;
  // when it cannot be told, an update is refused rather than written elsewhere.
  auto own = shell::own_executable();
  services.executable = own ? *own : std::filesystem::path();
  return services;
}

void run() { run(process_services()); }

void run(Services services) { run(std::move(services), [](shell::Context&) {}); }

void run(Services services, const std::function<void(shell::Context&)>& adjust) {
  // The commands read the services; none runs before the shell's loop starts.
  install_services(std::move(services));
  // Before anything slow: of two starts close together, the earlier one is the running one.
  shell::claim_instance_name(std::string(settings::kBundleIdentifier));
  shell::Builder builder = make_builder();
  shell::Context context = build_context_on_thread();
  adjust(context);
  auto shell = shell::make_gtk_shell(std::move(builder), std::move(context), process_arguments());
  if (!shell) fatal(std::string(kStartupFailureMessage) + ": " + shell.error().text());
  std::exit((*shell)->run(on_run_event));
}

}  // namespace mirl::app
