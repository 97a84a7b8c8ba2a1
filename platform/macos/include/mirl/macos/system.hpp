#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/macos/process.hpp"
#include "mirl/text/text.hpp"
#include "mirl/macos/running.hpp"

// The macOS tools and queries the application uses, behind one interface. The tools run
// at the paths given to the constructor, with argument lists and never through a shell.
// Every call blocks the calling thread until the tool is done, except the two opens.
// Errors are the system's (std::error_code); a missing tool gives
// std::errc::no_such_file_or_directory.

namespace mirl::macos {

struct ToolPaths {
  std::filesystem::path pkgutil = "/usr/sbin/pkgutil";
  std::filesystem::path osascript = "/usr/bin/osascript";
  std::filesystem::path killall = "/usr/bin/killall";
  std::filesystem::path open = "/usr/bin/open";
};

// What `pkgutil --check-signature` reported.
struct SignatureReport {
  ToolOutput output;

  // True when pkgutil succeeded and reports a "Developer ID Installer" certificate of
  // the team, its identifier written in parentheses.
  bool signed_by_team(std::string_view team_id) const;
};

// How a script run with administrator privileges ended.
struct AdminResult {
  enum class Outcome : std::uint8_t { Done, Cancelled, Failed };
  Outcome outcome = Outcome::Failed;
  // For Failed: the script's standard error as text, white space trimmed at both ends.
  std::string detail;
};

class System {
 public:
  System(ToolPaths paths, std::shared_ptr<RunningApplications> running);

  // pkgutil --check-signature PACKAGE.
  Result<SignatureReport> check_signature(const std::filesystem::path& package) const;

  // Runs /usr/sbin/installer on the package with administrator privileges through
  // osascript; the system's prompt names the application. Cancelled when the user
  // dismissed the prompt (error -128 or "cancel" in the script's error).
  Result<AdminResult> install_package(const std::filesystem::path& package, std::string_view app_name) const;

  // Removes the paths with /bin/rm -rf with administrator privileges through osascript.
  // A path holding a quote or a backslash cannot be put in the script safely and is
  // refused with std::errc::invalid_argument before anything runs; so is an empty list.
  Result<AdminResult> remove_with_privileges(const std::vector<std::filesystem::path>& paths) const;

  // killall -9 AudioComponentRegistrar, waited for; every outcome is ignored.
  void refresh_audio_units() const;

  // open PATH, not waited for.
  Result<void> open(const std::filesystem::path& path) const;
  // open -g -b IDENTIFIER (starts the application without bringing it to the front),
  // not waited for.
  Result<void> open_in_background(std::string_view bundle_identifier) const;

  std::vector<RunningApplication> running_applications(std::string_view bundle_identifier) const;
  std::size_t count_running(std::string_view bundle_identifier) const;
  void terminate(const RunningApplication& application) const;

  // The AppleScript texts run by install_package and remove_with_privileges.
  static std::string installer_script(const std::filesystem::path& package, std::string_view app_name);
  static Result<std::string> removal_script(const std::vector<std::filesystem::path>& paths);

 private:
  ToolPaths paths_;
  std::shared_ptr<RunningApplications> running_;
};

// A path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The bytes as UTF-8 text, each ill-formed part replaced by U+FFFD.
using text::utf8_lossy;

// Text placed inside an AppleScript string: backslashes doubled, then each double quote
// preceded by a backslash.
std::string applescript_escape(std::string_view text);

// The text without Unicode white space at either end.
using text::trim_white_space;

}  // namespace mirl::macos
