#pragma once

#include <filesystem>
#include <vector>

// What installations of processes that are gone left in the downloads folder.
namespace mirl::core::install {

// Removes the staging folders ("staging-<pid>") of the work folder whose process no longer
// runs, and returns the ones removed. The folder of a process that still runs stays, this
// process's own included. Failures are ignored: the next call tries again.
std::vector<std::filesystem::path> remove_stale_staging(const std::filesystem::path& work_dir);

}  // namespace mirl::core::install
