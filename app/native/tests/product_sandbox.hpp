#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mirl/app/commands.hpp"
#include "mirl/app/services.hpp"
#include "mirl/shell/testing/test_shell.hpp"
#include "sandbox.hpp"

namespace mirl::app::testing {

// A temporary HOME and machine-wide plug-in root (core's sandbox), a system-wide
// application folder, fake macOS tools that log their arguments, and a test shell whose
// commands go through the real command table.
class ProductSandbox : public core::testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    tools_ = root_ / "tools";
    system_applications_ = root_ / "system/Applications";
    std::filesystem::create_directories(tools_);
    std::filesystem::create_directories(system_applications_);
    macos::ToolPaths paths;
    paths.osascript = fake_tool("osascript", kOsascriptAction);
    paths.killall = fake_tool("killall", "");
    paths.open = fake_tool("open", "");
    paths.pkgutil = tools_ / "absent-pkgutil";
    Services services;
    services.system = std::make_shared<const macos::System>(paths, nullptr);
    services.system_applications = system_applications_;
    install(std::move(services));
  }

  void TearDown() override {
    install_services(saved_);
    Sandbox::TearDown();
  }

  // Replaces the services (the fake tools stay unless the caller's differ).
  void install(Services services) { install_services(std::move(services)); }

  // The calls made to a fake tool: one list of arguments per call.
  std::vector<std::vector<std::string>> calls(std::string_view tool) const {
    std::vector<std::vector<std::string>> out;
    const std::string log = read_file(tools_ / (std::string(tool) + ".log"));
    std::vector<std::string> current;
    std::string line;
    for (const char c : log) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "--end--") {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
      line.clear();
    }
    return out;
  }

  // The calls of a tool started without waiting, once there are `count` of them.
  std::vector<std::vector<std::string>> wait_calls(std::string_view tool, std::size_t count) const {
    for (int i = 0; i < 1000 && calls(tool).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return calls(tool);
  }

  // Makes the fake tool exit with this status from now on.
  void set_status(std::string_view tool, int status) {
    write_file(tools_ / (std::string(tool) + ".status"), std::to_string(status));
  }

  // A bundle folder with an Info.plist holding the given short version and identifier.
  static void make_bundle(const std::filesystem::path& bundle,
                          const std::optional<std::string>& version,
                          const std::optional<std::string>& identifier = std::nullopt) {
    std::filesystem::create_directories(bundle / "Contents");
    std::string members;
    if (version) members += "<key>CFBundleShortVersionString</key><string>" + *version + "</string>";
    if (identifier) members += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    write_file(bundle / "Contents/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + members +
                   "</dict>\n</plist>\n");
  }

  shell::Builder make_builder() {
    shell::Builder builder;
    builder.commands([this](shell::CommandRequest& request, shell::App& app) {
      return dispatch(command_table(), runtime_, request, app);
    });
    return builder;
  }

  // Runs one command and answers what the page receives.
  shell::CommandAnswer run(shell::testing::TestShell& shell, const std::string& command,
                           const std::string& args) {
    const std::string id = std::to_string(next_id_++);
    shell.deliver_command(id, command, args);
    auto answer = shell.wait_answer(id);
    EXPECT_TRUE(answer.has_value()) << command << " was not answered";
    return answer.value_or(shell::CommandAnswer{false, "no answer"});
  }

  std::filesystem::path tools_;
  std::filesystem::path system_applications_;
  Runtime runtime_{2, 2};

 private:
  // The fake osascript carries out the shell command of a granted administrator script,
  // so a test sees what the script text really does.
  static constexpr std::string_view kOsascriptAction =
      "if [ \"$status\" = 0 ]; then\n"
      "  cmd=${2#do shell script \\\"}\n"
      "  cmd=${cmd%\\\" with administrator privileges}\n"
      "  sh -c \"$cmd\"\n"
      "fi\n";

  std::filesystem::path fake_tool(const std::string& name, std::string_view action) {
    const auto path = tools_ / name;
    const std::string log = (tools_ / (name + ".log")).string();
    const std::string status = (tools_ / (name + ".status")).string();
    write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log +
                         "'; done\necho --end-- >> '" + log + "'\nstatus=$(cat '" + status +
                         "' 2>/dev/null || echo 0)\n" + std::string(action) + "exit \"$status\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  Services saved_ = services();
  int next_id_ = 0;
};

}  // namespace mirl::app::testing
