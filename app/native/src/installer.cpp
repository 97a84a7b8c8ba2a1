/*
 * Runs a package installer around the application it replaces: run_installer asks the running
 * copies to quit, waits for them, calls run_pkg and reopens the application. run_pkg checks the
 * signature, installs, and turns the outcome into success or a message.
 */
#include "mirl/app/installer.hpp"

#include <optional>
#include <system_error>

#include "mirl/app/err.hpp"
#include "mirl/app/external.hpp"
#include "mirl/core/scan.hpp"
#include "placeholders.hpp"

namespace mirl::app {
namespace {

// The bundle identifier of the installed application: the first of the application folders
// whose candidate bundle is a folder decides. None for a name holding "/", no such folder,
// or no identifier.
std::optional<std::string> installed_identifier(const std::filesystem::path& system_applications,
                                                std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string bundle = std::string(name) + ".app";
  for (const auto& root : application_folders(system_applications)) {
    std::error_code ec;
    if (std::filesystem::is_directory(root / bundle, ec)) {
      return core::bundle_identifier(root / bundle);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> run_pkg(const Services& services,
                                         const std::filesystem::path& package,
                                         std::string_view name) {
  const macos::System& system = *services.system;
  const std::string& team = services.settings.installer_team_id;

  auto report = system.check_signature(package);
  if (!report) return std::unexpected(err(report.error()));
  // A report alone is not a pass: it must name the configured team, and this has to be settled
  // before install_package runs.
  if (!report->signed_by_team(team)) return std::unexpected(fill(kNotSignedFormat, {name}));

  auto installed = system.install_package(package, name);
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

std::expected<void, std::string> run_installer(const Services& services,
                                               const std::filesystem::path& package,
                                               std::string_view name, const QuitWait& wait) {
  const auto identifier = installed_identifier(services.system_applications, name);
  // Without an identifier, as when the application is not installed yet, there is nothing to quit
  // or reopen.
  if (!identifier) return run_pkg(services, package, name);

  const macos::System& system = *services.system;
  const auto running = system.running_applications(*identifier);
  if (!running.empty()) {
    for (const auto& application : running) system.terminate(application);
    const auto start = wait.now();
    // The cast drops fractions: with a limit of 10 s, 10.9 s still counts as 10 and polling goes
    // on until 11 s. Copies still running then do not stop the installation.
    while (system.count_running(*identifier) != 0 &&
           std::chrono::duration_cast<std::chrono::seconds>(wait.now() - start) <=
               QuitWait::kLimit) {
      wait.sleep(QuitWait::kPoll);
    }
  }

  auto result = run_pkg(services, package, name);

  // Reopens after a failed or cancelled installation too, since the application was closed for it.
  // The second count avoids opening it when a copy never quit or is already back. The result of
  // opening is dropped, so it cannot hide the installation's own.
  if (!running.empty() && system.count_running(*identifier) == 0) {
    static_cast<void>(system.open_in_background(*identifier));
  }
  return result;
}

}  // namespace mirl::app
