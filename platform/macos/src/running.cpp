/*
 * Finds applications by walking the process folder and mapping each process to the bundle its
 * executable lies in. bundle_of does that mapping for both the search and the quit request, so
 * both judge a process alike. Nothing is cached: each search reads the folder and the identifiers
 * afresh.
 */
#include "mirl/macos/running.hpp"

#include <csignal>
#include <system_error>
#include <utility>

namespace mirl::macos {

ProcRunningApplications::ProcRunningApplications(IdentifierReader read_identifier, std::filesystem::path proc)
    : read_identifier_(std::move(read_identifier)), proc_(std::move(proc)) {}

std::optional<std::filesystem::path> ProcRunningApplications::bundle_of(pid_t pid) const {
  std::error_code ec;
  // Fails when the process has ended or its link may not be read; such a process simply belongs to
  // no bundle.
  const auto executable = std::filesystem::read_symlink(proc_ / std::to_string(pid) / "exe", ec);
  if (ec) {
    return std::nullopt;
  }
  // Climbs from the executable's folder and stops at the root. For
  // /opt/A.app/Contents/B.app/Contents/MacOS/tool the first match is B.app, not A.app.
  for (auto folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.extension() == ".app") {
      return folder;
    }
  }
  return std::nullopt;
}

std::vector<RunningApplication> ProcRunningApplications::with_bundle_identifier(
    std::string_view bundle_identifier) {
  std::vector<RunningApplication> found;
  std::error_code ec;
  // The error-code forms end the loop quietly, so an unreadable folder gives an empty list.
  for (std::filesystem::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only all-digit names are processes; entries such as "self" are passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stol(name));
    auto bundle = bundle_of(pid);
    if (!bundle) {
      continue;
    }
    const auto identifier = read_identifier_(*bundle);
    if (identifier && *identifier == bundle_identifier) {
      found.push_back({pid, std::move(*bundle)});
    }
  }
  return found;
}

void ProcRunningApplications::terminate(const RunningApplication& application) {
  // The number may have been given to another process since it was found.
  if (bundle_of(application.pid) == application.bundle) {
    kill(application.pid, SIGTERM);
  }
}

}  // namespace mirl::macos
