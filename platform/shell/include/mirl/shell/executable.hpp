#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mirl/shell/error.hpp"

namespace mirl::shell {

// The application's own executable: the file that holds the running program's code, found
// from the process's mappings, not from /proc/self/exe (which names the dynamic loader when
// the program was started through one). Refused when that path no longer names the very file
// that runs (replaced or removed since the start). Resolve it at start-up, before anything
// may replace the file.
Result<std::filesystem::path> own_executable();

// The command line of a restart: the executable alone. Start-up links and test switches of
// the first start are not handed on.
std::vector<std::string> restart_arguments(const std::filesystem::path& executable);

}  // namespace mirl::shell
