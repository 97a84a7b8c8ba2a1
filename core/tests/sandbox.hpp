/*
 * Gives file-system tests a throwaway world and undoes it afterwards. SetUp saves the environment,
 * points it into the new folder and overrides the machine-wide root; TearDown reverses this before
 * it deletes the folder. The environment belongs to the whole process, so tests on this fixture
 * must not run side by side in one process.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/core/paths.hpp"

namespace mirl::core::testing {

// Each test gets a fresh temporary folder holding its HOME ("home") and its machine-wide
// plug-in root ("system/Library/Audio/Plug-Ins"). HOME and USERPROFILE are restored after.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirl-core-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a mutable buffer, which then holds
    // the real path.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    system_root_ = root_ / "system/Library/Audio/Plug-Ins";
    std::filesystem::create_directories(home_);
    // Has to come before the setenv below. An empty optional records a variable that was not set,
    // which restore then unsets instead of leaving it empty.
    saved_home_ = get("HOME");
    saved_profile_ = get("USERPROFILE");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    set_system_plugins_root_for_testing(system_root_);
  }

  void TearDown() override {
    set_system_plugins_root_for_testing(std::nullopt);
    restore("HOME", saved_home_);
    restore("USERPROFILE", saved_profile_);
    std::error_code ec;
    // A test may have removed the owner's rights on the root, which would keep remove_all from
    // listing it. The error code stops file-system errors from throwing out of TearDown.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }

  static void write_file(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path system_root_;

 private:
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_profile_;
};

}  // namespace mirl::core::testing
