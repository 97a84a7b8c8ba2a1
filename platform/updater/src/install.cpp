#include "mirl/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mirl::updater {
namespace {

Error install_error(const std::string& step, int os_code) {
  return {Error::Kind::Install, "Failed to install the update (" + step +
                                    "): " + std::strerror(os_code) + " (os error " +
                                    std::to_string(os_code) + ")"};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> replace_executable(const std::filesystem::path& installed, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(installed, ec);
  if (ec) return std::unexpected(install_error("locating " + installed.string(), ec.value()));
  struct stat old_stat {};
  if (::stat(target.c_str(), &old_stat) != 0) {
    return std::unexpected(install_error("reading " + target.string(), errno));
  }
  if (!S_ISREG(old_stat.st_mode)) {
    return std::unexpected(install_error(target.string() + " is not a file", EINVAL));
  }

  std::string staging =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(staging.data());
  if (fd < 0) return std::unexpected(install_error("creating the new file", errno));

  const auto fail = [&](const char* step) {
    const int code = errno;
    ::close(fd);
    ::unlink(staging.c_str());
    return std::unexpected(install_error(step, code));
  };
  if (!write_all(fd, bytes)) return fail("writing the new file");
  if (::fchmod(fd, old_stat.st_mode & 0777) != 0) return fail("setting its permissions");
  if (::fsync(fd) != 0) return fail("flushing the new file");
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(staging.c_str());
    return std::unexpected(install_error("closing the new file", code));
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(staging.c_str());
    return std::unexpected(install_error("replacing " + target.string(), code));
  }
  // The rename is done; flushing the folder only makes it durable sooner.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace mirl::updater
