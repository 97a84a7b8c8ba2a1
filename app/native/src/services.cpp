/*
 * Keeps the process-wide services behind a mutex as a shared pointer to a const object. Installing
 * swaps the pointer and leaves the old object unchanged, so whoever still holds it keeps a
 * consistent set.
 */
#include "mirl/app/services.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "mirl/core/scan.hpp"
#include "mirl/text/text.hpp"

namespace mirl::app {
namespace {

std::mutex services_mutex;

// Built on first use. The returned reference is to the shared pointer itself, so callers must hold
// services_mutex while they use it.
std::shared_ptr<const Services>& current() {
  static std::shared_ptr<const Services> value =
      std::make_shared<const Services>(Services{default_system(), {}, "/Applications"});
  return value;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !mirl::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

Settings with_environment_overrides(Settings settings) {
  // Assigned even when the variable is unset or not UTF-8, which clears an override already
  // present in settings.
  settings.latest_url_override = unicode_variable(kLatestUrlVariable);
  settings.update_url_override = unicode_variable(kUpdateUrlVariable);
  return settings;
}

std::shared_ptr<const macos::System> default_system() {
  return system_with_tools(macos::ToolPaths{});
}

std::shared_ptr<const macos::System> system_with_tools(macos::ToolPaths tools) {
  auto running = std::make_shared<macos::ProcRunningApplications>(
      [](const std::filesystem::path& bundle) { return core::bundle_identifier(bundle); });
  return std::make_shared<const macos::System>(std::move(tools), std::move(running));
}

Services services() { return *shared_services(); }

std::shared_ptr<const Services> shared_services() {
  std::lock_guard lock(services_mutex);
  return current();
}

void install_services(Services services) {
  // Built before the lock is taken, so readers do not wait for the allocation.
  auto installed = std::make_shared<const Services>(std::move(services));
  std::lock_guard lock(services_mutex);
  current() = std::move(installed);
}

}  // namespace mirl::app
