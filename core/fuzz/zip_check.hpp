#pragma once

// The staging check of the ZIP fuzz targets: the archive is unpacked into work/outer/staging
// below a folder of this process, and afterwards nothing may exist outside the staging
// folder: no other file in work/ or outer/, and no symbolic link below the staging folder
// that leads outside it.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "work_folder.hpp"
#include "mirl/core/install/package.hpp"

namespace mirl::fuzz {

namespace fs = std::filesystem;

namespace detail {

inline const fs::path& work_root() { return mirl::fuzz::work_folder("zip-fuzz"); }

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

inline bool inside(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::ranges::mismatch(folder, path);
  return end == folder.end();
}

// Every link below the staging folder leads into it: resolved through the file system as far
// as it exists, and lexically past that.
inline void check_links(const fs::path& staging) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(staging, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) {
      // A loop of links leads nowhere.
      ec.clear();
      continue;
    }
    check(inside(resolved, staging),
          "the link " + it->path().string() + " leads to " + resolved.string());
  }
}

}  // namespace detail

// Writes the archive's bytes to work/package.zip, unpacks it and checks that nothing lies
// outside the staging folder.
inline void extract_and_check(std::string_view archive_bytes) {
  const fs::path work = detail::work_root() / "work";
  const fs::path archive = work / "package.zip";
  const fs::path outer = work / "outer";
  const fs::path staging = outer / "staging";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(outer);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(archive_bytes.data(), static_cast<std::streamsize>(archive_bytes.size()));
  }

  (void)mirl::core::install::extract_zip(archive, staging);

  check(detail::names_in(detail::work_root()) == std::vector<std::string>{"work"},
        "a file beside work/");
  check(detail::names_in(work) == std::vector<std::string>{"outer", "package.zip"},
        "a file beside the archive");
  const auto outer_names = detail::names_in(outer);
  check(outer_names.empty() || outer_names == std::vector<std::string>{"staging"},
        "a file beside the staging folder");
  if (!outer_names.empty()) detail::check_links(staging);
}

}  // namespace mirl::fuzz
