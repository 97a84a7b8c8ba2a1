#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "mirl/updater/error.hpp"

namespace mirl::updater {

// A new build of the installed executable, written beside it (same folder, so the final
// rename stays on one file system) under a hidden temporary name. It replaces the installed
// file only through replace(); dropped before that, it removes itself. Error kind Install.
class StagedExecutable {
 public:
  // Resolves the installed file (a symbolic link is followed: the file it leads to is the one
  // replaced) and creates the temporary file beside it.
  static Result<StagedExecutable> create(const std::filesystem::path& installed);

  StagedExecutable(StagedExecutable&& other) noexcept;
  StagedExecutable& operator=(StagedExecutable&&) = delete;
  StagedExecutable(const StagedExecutable&) = delete;
  StagedExecutable& operator=(const StagedExecutable&) = delete;
  ~StagedExecutable();

  Result<void> write(std::string_view bytes);
  std::uint64_t size() const noexcept { return size_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Gives the new file the installed one's permission bits, flushes it to disk and renames it
  // over the installed file. A failure at any step leaves the old executable in place and no
  // stray file behind.
  Result<void> replace();

 private:
  StagedExecutable(std::filesystem::path target, std::filesystem::path path, int fd, mode_t mode)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd), mode_(mode) {}
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  mode_t mode_ = 0;
  std::uint64_t size_ = 0;
  bool done_ = false;
};

// Replaces the installed executable with the given bytes through a StagedExecutable.
Result<void> replace_executable(const std::filesystem::path& installed, std::string_view bytes);

}  // namespace mirl::updater
