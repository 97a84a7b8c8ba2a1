/*
 * Finds the running program's file by looking up the address of its own code in the process's
 * memory map, then checks that the path still names that file. It also gives the arguments for
 * starting it again.
 */
#include "mirl/shell/executable.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>

namespace mirl::shell {
namespace {

// One line of /proc/self/maps: "start-end perms offset major:minor inode   path".
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t inode = 0;
  std::string path;
};

std::optional<Mapping> read_mapping(const std::string& line) {
  Mapping m;
  unsigned long long start = 0;
  unsigned long long end = 0;
  unsigned long long inode = 0;
  int path_at = 0;
  // The %n is not counted by sscanf, so a complete line gives five; path_at then tells where the
  // path begins.
  if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %x:%x %llu %n", &start, &end, &m.major, &m.minor,
                  &inode, &path_at) < 5) {
    return std::nullopt;
  }
  m.start = static_cast<std::uintptr_t>(start);
  m.end = static_cast<std::uintptr_t>(end);
  m.inode = inode;
  if (path_at > 0 && static_cast<std::size_t>(path_at) <= line.size())
    m.path = line.substr(static_cast<std::size_t>(path_at));
  return m;
}

}  // namespace

Result<std::filesystem::path> own_executable() {
  // This function is linked into the program itself, so its code lies in the executable.
  const auto here = reinterpret_cast<std::uintptr_t>(&own_executable);
  std::ifstream maps("/proc/self/maps");
  if (!maps) return std::unexpected(Error("the process's mappings cannot be read"));
  for (std::string line; std::getline(maps, line);) {
    const auto m = read_mapping(line);
    // The end address is exclusive: a mapping of 1000-2000 holds 1fff but not 2000.
    if (!m || here < m->start || here >= m->end) continue;
    if (m->inode == 0 || m->path.empty() || m->path.front() != '/') {
      return std::unexpected(Error("the running program is not a file"));
    }
    struct stat st {};
    // The path may by now name a replacement. Inode numbers repeat across devices, so the device
    // must match as well.
    if (::stat(m->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != m->inode ||
        ::major(st.st_dev) != m->major || ::minor(st.st_dev) != m->minor) {
      return std::unexpected(Error(m->path + " is not the running program's file"));
    }
    return std::filesystem::path(m->path);
  }
  return std::unexpected(Error("the running program's file is not among its mappings"));
}

// Just the program name: flags and links of the first start are not passed on.
std::vector<std::string> restart_arguments(const std::filesystem::path& executable) {
  return {executable.string()};
}

}  // namespace mirl::shell
