#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Running applications, found by bundle identifier.

namespace mirl::macos {

struct RunningApplication {
  pid_t pid = 0;
  // The application bundle the process runs from.
  std::filesystem::path bundle;
};

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // The running applications with this bundle identifier (letter case counts).
  virtual std::vector<RunningApplication> with_bundle_identifier(std::string_view bundle_identifier) = 0;
  // Asks the application to quit (a normal quit request, not a forced one).
  virtual void terminate(const RunningApplication& application) = 0;
};

// The Linux form: a process belongs to an application when its executable lies inside a
// folder whose name ends in ".app" (the innermost one); that bundle's identifier is read
// with the given reader. Quitting sends SIGTERM, after checking that the process still
// runs from the same bundle.
class ProcRunningApplications final : public RunningApplications {
 public:
  using IdentifierReader = std::function<std::optional<std::string>(const std::filesystem::path& bundle)>;

  explicit ProcRunningApplications(IdentifierReader read_identifier, std::filesystem::path proc = "/proc");

  std::vector<RunningApplication> with_bundle_identifier(std::string_view bundle_identifier) override;
  void terminate(const RunningApplication& application) override;

 private:
  std::optional<std::filesystem::path> bundle_of(pid_t pid) const;

  IdentifierReader read_identifier_;
  std::filesystem::path proc_;
};

}  // namespace mirl::macos
