#pragma once

// What the commands reach beyond their arguments: the macOS tools and the settings of the
// build. Start-up installs the process's services once, before the first command runs;
// tests install their own (fake tools, loopback addresses). The dispatcher hands each command
// the services installed when its request arrived (CommandCall::services), and the command
// passes them on to what it calls; nothing below the dispatcher reads the installed ones.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirl/macos/system.hpp"

namespace mirl::app {

// The settings of the build that the commands use, one value each.
struct Settings {
  // The hosted backend's origin, e.g. "https://xyz.supabase.co".
  std::string backend_url;
  // The maker's web site and the sites of its services (origins, no trailing "/").
  std::string site_url;
  std::string yselle_site_url;
  std::string pennith_site_url;
  std::string nimbreth_site_url;
  std::string sylque_site_url;
  // The payment provider's checkout hosts: payment links, billing portal, hosted checkout.
  std::array<std::string, 3> payment_hosts;
  // The billing service's base address.
  std::string billing_url;
  // The code-signing team that installer packages must be signed by.
  std::string installer_team_id;
  // The update service's verification key: Base64 of the two-line minisign public-key file.
  std::string updater_public_key;
  // The update feed addresses, with placeholders ("{{target}}"...); https only.
  std::vector<std::string> update_endpoints;
  // Overrides read from the environment once, at start-up (environment_overrides): the
  // latest-release manifest's address, taken as it is, and the one update feed address that
  // replaces update_endpoints. Set only when the variable is set and valid UTF-8.
  std::optional<std::string> latest_url_override;
  std::optional<std::string> update_url_override;
};

// Replaces the manifest's address (taken as it is).
inline constexpr const char* kLatestUrlVariable = "KESTRUNE_MIRL_LATEST_URL";
// Replaces the update feed's endpoint list with this one absolute https address.
inline constexpr const char* kUpdateUrlVariable = "KESTRUNE_MIRL_UPDATE_URL";

// `settings` with the overrides of kLatestUrlVariable and kUpdateUrlVariable as the process's
// environment holds them now.
Settings with_environment_overrides(Settings settings);

// Bounds of the requests that the commands make.
struct NetworkLimits {
  // A small request (the latest-release manifest, the update feed) ends after this long.
  std::chrono::milliseconds small_request_timeout{std::chrono::seconds(30)};
  // A download fails when it moves fewer than low_speed_bytes a second for low_speed_time.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // Largest self-update accepted.
  std::uint64_t max_update_bytes = std::uint64_t{512} << 20;
};

struct Services {
  std::shared_ptr<const macos::System> system;
  Settings settings;
  // The folder that holds per-user applications is HOME + "Applications"; the system-wide one.
  std::filesystem::path system_applications = "/Applications";
  // The executable that a self-update replaces: the application's own file (start-up
  // resolves it; see shell::own_executable).
  std::filesystem::path executable = "/proc/self/exe";
  NetworkLimits limits{};
};

// The macOS tools at their fixed paths, running applications found through /proc.
std::shared_ptr<const macos::System> default_system();
// The same with the tools at the given paths (a test main hands it stand-ins of the tools).
std::shared_ptr<const macos::System> system_with_tools(macos::ToolPaths tools);

// The services installed last, shared; before any install, default_system() and empty
// settings. The dispatcher hands it to each command through its call.
std::shared_ptr<const Services> shared_services();
// A copy of the same, for set-up code that changes a part of them and installs the result.
Services services();
// Replaces the services; call before commands run (start-up, or a test's set-up).
void install_services(Services services);

}  // namespace mirl::app
