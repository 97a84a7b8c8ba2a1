#pragma once

// Signed installer packages of the maker's applications: quit a running copy, check the
// package's signature, install it with administrator rights, start the copy again.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "mirl/app/services.hpp"

namespace mirl::app {

inline constexpr std::string_view kNotSignedFormat =
    "Le paquet de {} n'est pas signé par Kestrune Audio : installation annulée.";
inline constexpr std::string_view kInstallCancelledText =
    "Installation annulée : rien n'a été modifié.";
inline constexpr std::string_view kInstallFailedFormat = "L'installation de {} a échoué. {}";

// The wait for a running copy to quit: its clock and its sleep, replaced in tests.
struct QuitWait {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  static constexpr std::chrono::milliseconds kPoll{150};
  // The wait ends at the first check after more than this many whole seconds.
  static constexpr std::chrono::seconds kLimit{9};
};

// Installs the package of the application `name` (its bundle name without ".app"), found in
// the application folders of `services`: asks a running copy to quit and waits for it,
// installs, and starts the copy again in the background when it had run and has quit.
// Blocking.
std::expected<void, std::string> run_installer(const Services& services,
                                               const std::filesystem::path& package,
                                               std::string_view name, const QuitWait& wait = {});

// Checks that the maker's team (services.settings.installer_team_id) signed the package, then
// runs the system installer on it with administrator rights.
std::expected<void, std::string> run_pkg(const Services& services,
                                         const std::filesystem::path& package,
                                         std::string_view name);

}  // namespace mirl::app
