#pragma once
// The one work folder of a fuzz target's run, for targets that write files.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace mirl::fuzz {

// "mirl-<name>-<pid>" on /dev/shm when there is one, else in the temporary folder; made on
// the first call (later calls name the same folder whatever their name) and removed when the
// process ends normally (after a failed check it stays, with what the check saw).
inline const std::filesystem::path& work_folder(std::string_view name) {
  namespace fs = std::filesystem;
  static const fs::path* const root = [name] {
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
    auto* made = new fs::path(base / ("mirl-" + std::string(name) + "-" + std::to_string(::getpid())));
    fs::create_directories(*made);
    *made = fs::canonical(*made);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*root, ignored);
    });
    return made;
  }();
  return *root;
}

}  // namespace mirl::fuzz
