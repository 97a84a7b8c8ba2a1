// Fuzz entry point: the bytes as a ZIP package, unpacked into a staging folder two levels
// below the fuzz folder (work/outer/staging). Whether the extraction succeeds or not,
// nothing may exist outside the staging folder afterwards: no other file in work/ or
// outer/, and no symbolic link below the staging folder that leads outside it.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "mirl/core/install/package.hpp"

namespace fs = std::filesystem;

namespace {

using mirl::fuzz::check;

const fs::path& work_root() {
  static const fs::path root = [] {
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
    fs::path made = base / ("mirl-zip-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return fs::canonical(made);
  }();
  return root;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::ranges::mismatch(folder, path);
  return end == folder.end();
}

// Every link below the staging folder leads into it: resolved through the file system as far
// as it exists, and lexically past that.
void check_links(const fs::path& staging) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path work = work_root() / "work";
  const fs::path archive = work / "package.zip";
  const fs::path outer = work / "outer";
  const fs::path staging = outer / "staging";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(outer);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  (void)mirl::core::install::extract_zip(archive, staging);

  check(names_in(work_root()) == std::vector<std::string>{"work"}, "a file beside work/");
  check(names_in(work) == std::vector<std::string>{"outer", "package.zip"},
        "a file beside the archive");
  const auto outer_names = names_in(outer);
  check(outer_names.empty() || outer_names == std::vector<std::string>{"staging"},
        "a file beside the staging folder");
  if (!outer_names.empty()) check_links(staging);
  return 0;
}
