#pragma once

// Whole-file reads and writes by path, and the home folder: what every layer otherwise wrote
// for itself. Plain system calls; nothing throws.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mirl::io {

// The whole content of a file (a folder fails with EISDIR).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The content of a regular file of at most `max_size` bytes, for files that outside input
// brings. Opened without blocking and checked before anything is read: a pipe, a device or
// a socket fails with EINVAL, a larger file with EFBIG.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_size);

// Replaces the file's content, creating it with `mode` (before the umask) when missing; a
// failed close is a failure. With `no_follow`, a link at the name is not followed (ELOOP).
std::error_code write_file(const std::filesystem::path& path, std::string_view data,
                           unsigned mode = 0644, bool no_follow = false);

// The home folder as the environment names it (HOME, even empty); none when it is unset.
std::optional<std::filesystem::path> home_folder();

}  // namespace mirl::io
