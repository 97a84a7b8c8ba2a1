/*
 * Replaces an installed executable by way of a temporary file in the same folder. The order is
 * create, any number of writes, then one replace; the installed path is touched only by the final
 * rename. The descriptor and the done_ flag record what is still owned, and discard releases it on
 * a failed write, a failed replace or destruction.
 */
#include "mirl/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace mirl::updater {
namespace {

Error install_error(const std::string& step, int os_code) {
  return {Error::Kind::Install, "Failed to install the update (" + step +
                                    "): " + std::strerror(os_code) + " (os error " +
                                    std::to_string(os_code) + ")"};
}

}  // namespace

Result<StagedExecutable> StagedExecutable::create(const std::filesystem::path& installed) {
  std::error_code ec;
  // canonical needs an existing path, so a first installation fails here.
  std::filesystem::path target = std::filesystem::canonical(installed, ec);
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
  // mkostemp writes the chosen name over the X's in staging, so the string must be the one kept as
  // path_. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::mkostemp(staging.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(install_error("creating the new file", errno));
  // The mask keeps only the permission bits: 0100755 becomes 0755, and set-user-ID or set-group-ID
  // bits are not carried over.
  return StagedExecutable(std::move(target), std::move(staging), fd, old_stat.st_mode & 0777);
}

// The source is left with no descriptor and marked done, so its destructor neither closes nor
// unlinks what now belongs to the new object.
StagedExecutable::StagedExecutable(StagedExecutable&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      size_(other.size_),
      done_(std::exchange(other.done_, true)) {}

StagedExecutable::~StagedExecutable() { discard(); }

// Harmless to call again: the descriptor and the flag are reset as they are used.
void StagedExecutable::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!done_) {
    ::unlink(path_.c_str());
    done_ = true;
  }
}

Result<void> StagedExecutable::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because the close and unlink in discard may change errno.
      const int code = errno;
      discard();
      return std::unexpected(install_error("writing the new file", code));
    }
    // The system may accept fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> StagedExecutable::replace() {
  const auto fail = [&](const char* step) {
    const int code = errno;
    discard();
    return std::unexpected(install_error(step, code));
  };
  // Stops a second replace, or one after a failed write, before it reaches the installed file.
  if (done_ || fd_ < 0) return std::unexpected(install_error("writing the new file", EBADF));
  if (::fchmod(fd_, mode_) != 0) return fail("setting its permissions");
  // Flushed before the rename, so that a crash cannot leave the installed name on a file whose
  // contents never reached the disk.
  if (::fsync(fd_) != 0) return fail("flushing the new file");
  if (::close(std::exchange(fd_, -1)) != 0) return fail("closing the new file");
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return fail(("replacing " + target_.string()).c_str());
  // From here path_ no longer names a file of ours, and the destructor must not unlink it.
  done_ = true;
  // The rename is done; flushing the folder only makes it durable sooner.
  if (const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> replace_executable(const std::filesystem::path& installed, std::string_view bytes) {
  auto staged = StagedExecutable::create(installed);
  if (!staged) return std::unexpected(staged.error());
  if (auto written = staged->write(bytes); !written) return written;
  return staged->replace();
}

}  // namespace mirl::updater
