#include "mirl/app/installer.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "mirl/app/err.hpp"
#include "mirl/app/services.hpp"
#include "mirl/core/scan.hpp"
#include "mirl/io/file.hpp"
#include "placeholders.hpp"

namespace mirl::app {
namespace {

// The folders searched for the application, in order: the system-wide one, then the
// "Applications" folder of HOME (relative to the current folder when HOME is unset).
std::filesystem::path user_applications() {
  const auto home = io::home_folder();
  return home ? *home / "Applications" : std::filesystem::path("Applications");
}

// The bundle identifier of the installed application: the first search root whose candidate
// bundle is a folder decides. None for a name holding "/", no such folder, or no identifier.
std::optional<std::string> installed_identifier(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string bundle = std::string(name) + ".app";
  for (const auto& root : {services().system_applications, user_applications()}) {
    std::error_code ec;
    if (std::filesystem::is_directory(root / bundle, ec)) {
      return core::bundle_identifier(root / bundle);
    }
  }
  return std::nullopt;
}

}  // namespace

std::size_t count(std::string_view bundle_identifier) {
  return services().system->count_running(bundle_identifier);
}

std::expected<void, std::string> run_pkg(const std::filesystem::path& package, std::string_view name) {
  const auto& current = services();
  const std::shared_ptr<const macos::System> system = current.system;
  const std::string team = current.settings.installer_team_id;

  auto report = system->check_signature(package);
  if (!report) return std::unexpected(err(report.error()));
  if (!report->signed_by_team(team)) return std::unexpected(fill(kNotSignedFormat, {name}));

  auto installed = system->install_package(package, name);
  if (!installed) return std::unexpected(err(installed.error()));
  switch (installed->outcome) {
    case macos::AdminResult::Outcome::Done:
      return {};
    case macos::AdminResult::Outcome::Cancelled:
      return std::unexpected(std::string(kInstallCancelledText));
    case macos::AdminResult::Outcome::Failed:
      break;
  }
  return std::unexpected(fill(kInstallFailedFormat, {name, installed->detail}));
}

std::expected<void, std::string> run_installer(const std::filesystem::path& package,
                                               std::string_view name, const QuitWait& wait) {
  const auto identifier = installed_identifier(name);
  if (!identifier) return run_pkg(package, name);

  const std::shared_ptr<const macos::System> system = services().system;
  const auto running = system->running_applications(*identifier);
  if (!running.empty()) {
    for (const auto& application : running) system->terminate(application);
    const auto start = wait.now();
    while (count(*identifier) != 0 &&
           std::chrono::duration_cast<std::chrono::seconds>(wait.now() - start) <= QuitWait::kLimit) {
      wait.sleep(QuitWait::kPoll);
    }
  }

  auto result = run_pkg(package, name);

  if (!running.empty() && count(*identifier) == 0) {
    static_cast<void>(system->open_in_background(*identifier));
  }
  return result;
}

}  // namespace mirl::app
