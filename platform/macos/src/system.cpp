/*
 * Turns each request into a tool's argument list and interprets what the tool answers. Privileged
 * work goes through AppleScript text: a static builder makes the script, and run_script runs it
 * and sorts the result into done, cancelled or failed. Opening is started detached, while the
 * other tools are waited for. Questions about running applications go to the RunningApplications
 * object given at construction.
 */
#include "mirl/macos/system.hpp"

#include <algorithm>
#include <utility>

namespace mirl::macos {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // Only A to Z change, so the bytes of UTF-8 characters pass through untouched and the locale
  // plays no part.
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

Result<AdminResult> run_script(const std::filesystem::path& osascript, const std::string& script) {
  // An error here means osascript could not be started; a script that ran and failed comes back as
  // an AdminResult instead.
  auto output = run_captured(osascript, {"-e", script});
  if (!output) {
    return std::unexpected(output.error());
  }
  if (output->succeeded()) {
    return AdminResult{AdminResult::Outcome::Done, {}};
  }
  // -128 is AppleScript's "user cancelled" error; the prompt's own text says "cancel".
  if (contains(output->err, "-128") || contains(ascii_lower(output->err), "cancel")) {
    return AdminResult{AdminResult::Outcome::Cancelled, {}};
  }
  return AdminResult{AdminResult::Outcome::Failed, std::string(trim_white_space(utf8_lossy(output->err)))};
}

}  // namespace

bool SignatureReport::signed_by_team(std::string_view team_id) const {
  // No team named: nothing can match it (an empty id would accept any "()" in the report).
  return !team_id.empty() && output.succeeded() && contains(output.out, "Developer ID Installer") &&
         contains(output.out, "(" + std::string(team_id) + ")");
}

System::System(ToolPaths paths, std::shared_ptr<RunningApplications> running)
    : paths_(std::move(paths)), running_(std::move(running)) {}

Result<SignatureReport> System::check_signature(const std::filesystem::path& package) const {
  auto output = run_captured(paths_.pkgutil, {"--check-signature", path_text(package)});
  if (!output) {
    return std::unexpected(output.error());
  }
  // A failing exit status is still a report, not an error; signed_by_team takes it into account.
  return SignatureReport{std::move(*output)};
}

std::string System::installer_script(const std::filesystem::path& package, std::string_view app_name) {
  // The path crosses two layers: applescript_escape keeps it inside the AppleScript string, and
  // "quoted form of" then quotes it for the shell. A package /tmp/a"b.pkg is written as
  // "/tmp/a\"b.pkg" in the script. The application name appears only in the prompt, so it needs
  // the first layer alone.
  return R"(do shell script "/usr/sbin/installer -pkg " & quoted form of ")" +
         applescript_escape(path_text(package)) +
         R"(" & " -target /" with prompt "Kestrune Mirl veut installer )" + applescript_escape(app_name) +
         R"(." with administrator privileges)";
}

Result<AdminResult> System::install_package(const std::filesystem::path& package,
                                            std::string_view app_name) const {
  return run_script(paths_.osascript, installer_script(package, app_name));
}

Result<std::string> System::removal_script(const std::vector<std::filesystem::path>& paths) {
  // Without a path the command would have nothing to remove, so no prompt is worth showing.
  if (paths.empty()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::string quoted;
  for (const auto& path : paths) {
    const std::string text = path_text(path);
    // Single quotes delimit each path for the shell, and the whole command sits in an
    // AppleScript string: a quote or backslash would change what runs as root.
    if (text.empty() || text.find_first_of("'\"\\") != std::string::npos) {
      // One unusable path refuses the whole list, so a removal is never begun for only some of it.
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (!quoted.empty()) {
      quoted += ' ';
    }
    // /A/x and /B/y z become '/A/x' '/B/y z', so the space stays inside the second argument.
    quoted += "'" + text + "'";
  }
  return "do shell script \"/bin/rm -rf " + quoted + "\" with administrator privileges";
}

Result<AdminResult> System::remove_with_privileges(const std::vector<std::filesystem::path>& paths) const {
  const auto script = removal_script(paths);
  if (!script) {
    return std::unexpected(script.error());
  }
  return run_script(paths_.osascript, *script);
}

void System::refresh_audio_units() const {
  // The cast discards the result on purpose, a missing killall included; the call still blocks
  // until the tool ends.
  static_cast<void>(run_captured(paths_.killall, {"-9", "AudioComponentRegistrar"}));
}

Result<void> System::open(const std::filesystem::path& path) const {
  // Success means only that the tool was started; its exit status is not seen.
  return start_detached(paths_.open, {path_text(path)});
}

Result<void> System::open_in_background(std::string_view bundle_identifier) const {
  return start_detached(paths_.open, {"-g", "-b", std::string(bundle_identifier)});
}

std::vector<RunningApplication> System::running_applications(std::string_view bundle_identifier) const {
  return running_->with_bundle_identifier(bundle_identifier);
}

std::size_t System::count_running(std::string_view bundle_identifier) const {
  // Costs a full search each time, so a caller needing both list and count should take the list's
  // size.
  return running_applications(bundle_identifier).size();
}

void System::terminate(const RunningApplication& application) const { running_->terminate(application); }

}  // namespace mirl::macos
