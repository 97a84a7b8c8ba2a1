#include "mirl/app/services.hpp"

#include <mutex>
#include <utility>

#include "mirl/core/scan.hpp"

namespace mirl::app {
namespace {

std::mutex services_mutex;

Services& current() {
  static Services value{default_system(), {}, "/Applications"};
  return value;
}

}  // namespace

std::shared_ptr<const macos::System> default_system() {
  auto running = std::make_shared<macos::ProcRunningApplications>(
      [](const std::filesystem::path& bundle) { return core::bundle_identifier(bundle); });
  return std::make_shared<const macos::System>(macos::ToolPaths{}, std::move(running));
}

const Services& services() {
  std::lock_guard lock(services_mutex);
  return current();
}

void install_services(Services services) {
  std::lock_guard lock(services_mutex);
  current() = std::move(services);
}

}  // namespace mirl::app
