#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mirl/core/error.hpp"

namespace mirl::core::detail {

// The whole content of a regular file. Io when it cannot be opened or read (a folder
// fails with EISDIR). Plain system calls: nothing throws.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file's content, creating it (mode 0644 before the umask) when missing.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view data);

}  // namespace mirl::core::detail
