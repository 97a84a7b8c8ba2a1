/*
 * Builds path-based reads and writes on Fd, open_fd, read_all and write_all. Each function opens
 * its own descriptor, and Fd closes it on every return. Error codes are built from errno before
 * that closing can change it.
 */
#include "mirl/io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "mirl/io/fd.hpp"

namespace mirl::io {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  Fd fd = open_fd(path.c_str(), O_RDONLY);
  if (!fd.valid()) return std::unexpected(last_error());
  return read_all(fd.get());
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_size) {
  // O_NONBLOCK lets a pipe without a writer open at once instead of hanging; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  Fd fd = open_fd(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) return std::unexpected(last_error());
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::system_category()));
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
    return std::unexpected(std::error_code(EFBIG, std::system_category()));
  }
  // The limit is passed again because the file may have grown since fstat.
  return read_all(fd.get(), max_size);
}

std::error_code write_file(const std::filesystem::path& path, std::string_view data, unsigned mode,
                           bool no_follow) {
  Fd fd = open_fd(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (no_follow ? O_NOFOLLOW : 0), mode);
  if (!fd.valid()) return last_error();
  if (auto failed = write_all(fd.get(), data)) return failed;
  // Closed by hand because the destructor would drop an error reported only at close.
  return fd.close();
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace mirl::io
