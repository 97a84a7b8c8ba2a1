#pragma once

#include <filesystem>
#include <string_view>

#include "mirl/updater/error.hpp"

namespace mirl::updater {

// Replaces the installed executable with the given bytes. The new file is written beside
// the old one (same folder, same permission bits), flushed to disk, then renamed over it,
// so a failure at any step leaves the old executable in place and no stray file behind.
// A symbolic link is followed: the file it leads to is replaced. Error kind Install.
Result<void> replace_executable(const std::filesystem::path& installed, std::string_view bytes);

}  // namespace mirl::updater
