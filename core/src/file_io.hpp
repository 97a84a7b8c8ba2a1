#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mirl/core/error.hpp"

namespace mirl::core::detail {

// The whole content of a regular file. Io when it cannot be opened or read (a folder
// fails with EISDIR). Plain system calls: nothing throws.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The content of a regular file of at most `max_size` bytes, for files that a package or a
// bundle brings. Opened without blocking and checked before anything is read: a pipe, a
// device or a socket fails with EINVAL, a larger file with EFBIG.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_size);

// The most read of a file inside a bundle (Info.plist, version marker).
inline constexpr std::size_t kBundleFileLimit = 4 * 1024 * 1024;

// Replaces the file's content, creating it (mode 0644 before the umask) when missing.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view data);

}  // namespace mirl::core::detail
