/*
 * Points the installation code at a temporary tree and at fake tools for as long as one test
 * object lives. The constructor records the environment, redirects it into the tree, builds the
 * services over the fake tools and installs them for the whole process; the destructor installs
 * the defaults again and restores the recorded variables. Because this state is process-wide, two
 * such objects must not live at the same time. The list of running applications is shared between
 * the services and the test, which can therefore change it and read the quit requests while
 * commands run.
 */
#pragma once

// A sandbox for the installation tests: a temporary HOME and cache folder, a machine-wide
// plug-in root inside it, fake macOS tools and a fake list of running applications, and the
// services that use them. Everything is put back afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_tools.hpp"
#include "mirl/app/services.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/macos/running.hpp"
#include "mirl/macos/system.hpp"

namespace mirl::app::test {

inline constexpr const char* kTeamId = "KST4A9QW2Z";

// Running applications by bundle identifier. A copy quits on the quit request unless it is
// told to ignore it.
class FakeRunning final : public macos::RunningApplications {
 public:
  // Entries accumulate, so one identifier can have several running copies; the pid alone marks a
  // copy as ignoring quit requests.
  void add(const std::string& identifier, pid_t pid, bool ignores_quit = false) {
    std::lock_guard lock(mutex_);
    apps_[identifier].push_back({pid, "/Applications/x.app"});
    if (ignores_quit) stubborn_.push_back(pid);
  }
  // An unknown identifier gives an empty list, and the lookup is still counted. The list is
  // returned by value, so callers can use it after the lock is released.
  std::vector<macos::RunningApplication> with_bundle_identifier(std::string_view identifier) override {
    std::lock_guard lock(mutex_);
    ++queries_;
    auto found = apps_.find(std::string(identifier));
    return found == apps_.end() ? std::vector<macos::RunningApplication>{} : found->second;
  }
  // The request is recorded before the check for stubborn copies, so terminated() also lists
  // requests that had no effect. The copy is looked for under every identifier and matched by pid
  // alone.
  void terminate(const macos::RunningApplication& application) override {
    std::lock_guard lock(mutex_);
    terminated_.push_back(application.pid);
    if (std::ranges::find(stubborn_, application.pid) != stubborn_.end()) return;
    for (auto& [identifier, list] : apps_) {
      std::erase_if(list, [&](const auto& app) { return app.pid == application.pid; });
    }
  }
  std::vector<pid_t> terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
  }
  int queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<macos::RunningApplication>> apps_;
  std::vector<pid_t> stubborn_;
  std::vector<pid_t> terminated_;
  int queries_ = 0;
};

class InstallSandbox : public macos::test::Sandbox {
 protected:
  InstallSandbox() {
    home_ = dir_ / "home";
    // This folder is named but not created, unlike the two others, so a test can tell whether a
    // command created it.
    cache_ = dir_ / "cache";
    system_applications_ = dir_ / "Applications";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(system_applications_);
    // Saved before the first setenv: afterwards the sandbox's own values would be recorded, and
    // the destructor would put those back.
    save("HOME");
    save("XDG_CACHE_HOME");
    save("USERPROFILE");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    core::set_system_plugins_root_for_testing(dir_ / "system/Library/Audio/Plug-Ins");

    tools_.pkgutil = fake_tool("pkgutil");
    tools_.osascript = fake_tool("osascript");
    tools_.killall = fake_tool("killall");
    tools_.open = fake_tool("open");
    running_ = std::make_shared<FakeRunning>();
    services_.system = std::make_shared<const macos::System>(tools_, running_);
    services_.settings.installer_team_id = kTeamId;
    services_.system_applications = system_applications_;
    install_services(services_);
  }

  ~InstallSandbox() override {
    install_services({default_system(), {}, "/Applications"});
    core::set_system_plugins_root_for_testing(std::nullopt);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // pkgutil's report for a package signed by `team`.
  static std::string signature_report(const std::string& team) {
    return "Package \"x.pkg\":\n   Status: signed by a developer certificate issued by Apple\n"
           "   Certificate Chain:\n    1. Developer ID Installer: Kestrune Audio (" +
           team + ")\n";
  }

  // An application bundle, with its identifier when one is given.
  static void make_app(const std::filesystem::path& bundle, const std::optional<std::string>& identifier) {
    std::filesystem::create_directories(bundle / "Contents");
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    // Without an identifier the plist stays well formed with an empty dict, which is not the same
    // as a missing or broken file.
    if (identifier) plist += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    plist += "</dict></plist>\n";
    macos::test::write_file(bundle / "Contents/Info.plist", plist);
  }

  static constexpr const char* kIdentifier = "com.kestrune.mirl.test";
  std::filesystem::path downloads() const { return cache_ / kIdentifier / "downloads"; }

  std::filesystem::path home_;
  std::filesystem::path cache_;
  std::filesystem::path system_applications_;
  macos::ToolPaths tools_;
  std::shared_ptr<FakeRunning> running_;
  // The services over the fake tools, also installed for the commands.
  Services services_;

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An unset variable is stored as nullopt and not as an empty string, so the destructor can
    // unset it again.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace mirl::app::test
