#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mirl::macos::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh temporary folder for one test, removed afterwards.
class Sandbox : public ::testing::Test {
 protected:
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirl-macos-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    dir_ = pattern;
  }
  ~Sandbox() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // An executable script at dir/name standing in for a system tool: it records its
  // arguments (each followed by a NUL byte) in name.args, then prints name.out and
  // name.err and exits with the number in name.status (0 when absent).
  std::filesystem::path fake_tool(const std::string& name) {
    const auto path = dir_ / name;
    write_file(path,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args.part\"\n"
               "mv \"$0.args.part\" \"$0.args\"\n"
               "[ -f \"$0.out\" ] && cat \"$0.out\"\n"
               "[ -f \"$0.err\" ] && cat \"$0.err\" >&2\n"
               "exit \"$(cat \"$0.status\" 2>/dev/null || echo 0)\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  static void answer(const std::filesystem::path& tool, const std::string& out, const std::string& err,
                     int status) {
    write_file(tool.string() + ".out", out);
    write_file(tool.string() + ".err", err);
    write_file(tool.string() + ".status", std::to_string(status));
  }

  static bool was_run(const std::filesystem::path& tool) {
    return std::filesystem::exists(tool.string() + ".args");
  }

  static std::vector<std::string> recorded_args(const std::filesystem::path& tool) {
    const std::string text = read_file(tool.string() + ".args");
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    return args;
  }

  // For tools started without waiting: waits until the tool has recorded its arguments
  // (the test's own time-out bounds the wait).
  static std::vector<std::string> wait_for_args(const std::filesystem::path& tool) {
    while (!was_run(tool)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return recorded_args(tool);
  }

  std::filesystem::path dir_;
};

}  // namespace mirl::macos::test
