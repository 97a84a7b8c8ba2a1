/*
 * Deletes staging folders whose names carry the id of a process that no longer runs, and returns
 * the ones it removed.
 */
#include "mirl/core/install/leftovers.hpp"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::core::install {
namespace fs = std::filesystem;
namespace {

// The process id that a staging folder's name carries, when it is one.
std::optional<pid_t> staging_owner(std::string_view name) {
  constexpr std::string_view prefix = "staging-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Digits must fill the rest of the name ("staging-12x" is refused), and 0 or a negative id would
  // make kill address process groups.
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only checks that the process exists.
bool runs(pid_t pid) {
  // EPERM: it runs, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::vector<fs::path> remove_stale_staging(const fs::path& work_dir) {
  std::vector<fs::path> stale;
  std::error_code ec;
  fs::directory_iterator it(work_dir, ec);
  // Paths are gathered before any deletion, so the walk never runs over a changing folder; a
  // work_dir that cannot be opened yields an empty result.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto owner = staging_owner(it->path().filename().native());
    if (owner && !runs(*owner)) stale.push_back(it->path());
  }
  std::vector<fs::path> removed;
  for (const fs::path& folder : stale) {
    std::error_code failed;
    fs::remove_all(folder, failed);
    if (!failed) removed.push_back(folder);
  }
  return removed;
}

}  // namespace mirl::core::install
