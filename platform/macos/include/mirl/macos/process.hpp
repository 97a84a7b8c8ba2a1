#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Starting programs with an argument list (never through a shell).

namespace mirl::macos {

template <class T>
using Result = std::expected<T, std::error_code>;

struct ToolOutput {
  // The exit status, or none when the program was ended by a signal.
  std::optional<int> exit_code;
  std::string out;
  std::string err;

  bool succeeded() const noexcept { return exit_code == 0; }
};

// Runs program with args (argv[0] is the program's path), standard input empty, and
// waits for it, capturing both outputs. Fails with the system's error when the program
// cannot be started (std::errc::no_such_file_or_directory for a missing one).
Result<ToolOutput> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts program with args and returns at once; its outputs are the caller's. The
// process is reaped in the background. Fails as run_captured does.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace mirl::macos
