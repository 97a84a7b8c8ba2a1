/*
 * Wraps the POSIX calls so that callers see whole transfers and error codes instead of partial
 * counts and interruptions. Fd gives up its number before closing it, so no path closes twice. The
 * free functions borrow a plain descriptor and leave it open.
 */
#include "mirl/io/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mirl::io {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code Fd::close() noexcept {
  if (fd_ < 0) return {};
  // On Linux the descriptor is released even when close is interrupted: EINTR is no failure.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return last_error();
  return {};
}

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Fd open_fd(const char* path, int flags, unsigned mode) noexcept {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  // Nothing after open touches errno, so the caller can still read the reason for an invalid Fd.
  return Fd(fd);
}

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  // Empty input makes no system call and succeeds, even on an invalid descriptor.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_all(int fd, std::size_t max_size) {
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return data;
    // data never exceeds max_size, so the subtraction cannot wrap. With a limit of 9, a first read
    // of 10 bytes fails (10 > 9 - 0); exactly 9 pass, and the next read finds the end.
    if (static_cast<std::size_t>(n) > max_size - data.size()) {
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace mirl::io
