#include "mirl/core/install/placement.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "mirl/core/scan.hpp"
#include "mirl/io/fd.hpp"
#include "mirl/text/text.hpp"

namespace mirl::core::install {
namespace fs = std::filesystem;
namespace {

// Copies the rest of `in` to `out`: in the kernel where it can, by reads and writes where
// it cannot (another kind of file system).
std::error_code copy_content(int in, int out) {
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = 0;
    if (kernel_copy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EPERM)) {
        kernel_copy = false;
        buffer.resize(256 * 1024);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) {
        if (auto failed = io::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
          return failed;
        }
      }
    }
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
  }
}

}  // namespace

std::error_code FileOps::create_directories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec;
}

std::error_code FileOps::remove_all(const fs::path& entry) {
  std::error_code ec;
  fs::remove_all(entry, ec);
  return ec;
}

std::error_code FileOps::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code FileOps::list(const fs::path& folder, std::vector<fs::directory_entry>& entries) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  return ec;
}

std::error_code FileOps::copy_symlink(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_symlink(from, to, ec);
  return ec;
}

std::error_code FileOps::copy_file(const fs::path& from, const fs::path& to) {
  // Copies content and mode, replacing a file already there. Anything but a regular file is
  // refused rather than read: a pipe would block, a device could be endless. The system's
  // own error is reported, a full disk included.
  const auto os_error = [] { return std::error_code(errno, std::system_category()); };
  const io::Fd in = io::open_fd(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!in.valid()) return os_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode)) return {EINVAL, std::system_category()};
  io::Fd out = io::open_fd(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!out.valid()) return os_error();
  std::error_code ec = copy_content(in.get(), out.get());
  if (!ec && ::fchmod(out.get(), st.st_mode & 07777) != 0) ec = os_error();
  if (const std::error_code closed = out.close(); closed && !ec) ec = closed;
  return ec;
}

std::error_code FileOps::flush(const fs::path& folder) {
  const io::Fd fd = io::open_fd(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return {errno, std::system_category()};
  if (::syncfs(fd.get()) != 0) return {errno, std::system_category()};
  return {};
}

FileOps& FileOps::system() {
  static FileOps real;
  return real;
}

namespace {

std::optional<Format> bundle_format(const fs::path& name) {
  const std::string text = name.string();
  const auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(text).substr(dot + 1);
  if (ext == extension(Format::Vst3)) return Format::Vst3;
  if (ext == extension(Format::Au)) return Format::Au;
  return std::nullopt;
}

Result<std::vector<Bundle>> bundles_in(const fs::path& folder, FileOps& ops) {
  std::vector<fs::directory_entry> entries;
  if (auto ec = ops.list(folder, entries)) return std::unexpected(Error::io(ec));
  std::vector<Bundle> bundles;
  for (const auto& entry : entries) {
    const auto format = bundle_format(entry.path().filename());
    std::error_code ec;
    if (format && fs::is_directory(entry.path(), ec)) bundles.push_back({*format, entry.path()});
  }
  std::ranges::stable_sort(bundles, [](const Bundle& a, const Bundle& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  if (bundles.empty()) return std::unexpected(Error::no_plugin());
  return bundles;
}

std::error_code copy_tree(const fs::path& source, const fs::path& destination, FileOps& ops) {
  if (auto ec = ops.create_directories(destination)) return ec;
  std::vector<fs::directory_entry> entries;
  if (auto ec = ops.list(source, entries)) return ec;
  for (const auto& entry : entries) {
    const fs::path to = destination / entry.path().filename();
    std::error_code ec;
    const auto type = entry.symlink_status(ec).type();
    if (ec) return ec;
    if (type == fs::file_type::directory) {
      ec = copy_tree(entry.path(), to, ops);
    } else if (type == fs::file_type::symlink) {
      ec = ops.copy_symlink(entry.path(), to);
    } else {
      ec = ops.copy_file(entry.path(), to);
    }
    if (ec) return ec;
  }
  return {};
}

// Whether anything is at the path, the link itself counted for a link.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Whether the path leads to something, links followed.
bool leads_somewhere(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

fs::path beside(const fs::path& destination, std::string_view suffix) {
  return destination.parent_path() /
         ("." + mirl::text::utf8_lossy(destination.filename().native()) + std::string(suffix));
}

constexpr std::string_view kBackupSuffix = ".kestrune-old";
constexpr std::string_view kIncomingSuffix = ".kestrune-new";
constexpr std::string_view kDiscardSuffix = ".kestrune-trash";

// Takes the entry away from its name in one step (renamed to its discard name), then
// removes it. When the rename cannot be made, it is removed where it is.
std::error_code discard(const fs::path& entry, FileOps& ops) {
  const fs::path trash = discard_path(entry);
  if (ops.rename(entry, trash)) return ops.remove_all(entry);
  return ops.remove_all(trash);
}

// Puts a bundle that was moved aside back under its name; whatever stands there goes.
std::error_code restore(const fs::path& destination, const fs::path& backup, FileOps& ops) {
  const fs::path trash = discard_path(destination);
  if (present(destination)) {
    if (present(trash)) {
      if (auto ec = ops.remove_all(trash)) return ec;
    }
    if (auto ec = ops.rename(destination, trash)) return ec;
  }
  if (auto ec = ops.rename(backup, destination)) return ec;
  return ops.remove_all(trash);
}

// The plug-in folders that the bundles go to, each once, VST3 first.
std::vector<fs::path> folders_of(const std::vector<Bundle>& bundles, const Location& location) {
  std::vector<fs::path> folders;
  for (const Format format : {Format::Vst3, Format::Au}) {
    const bool used =
        std::ranges::any_of(bundles, [&](const Bundle& b) { return b.format == format; });
    if (!used) continue;
    const fs::path& folder = format == Format::Vst3 ? location.vst3 : *location.au;
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

std::vector<fs::path> folders_of(const Location& location) {
  std::vector<fs::path> folders{location.vst3};
  if (location.au && *location.au != location.vst3) folders.push_back(*location.au);
  return folders;
}

}  // namespace

Result<std::vector<Bundle>> bundles_in(const fs::path& folder) {
  return bundles_in(folder, FileOps::system());
}

fs::path backup_path(const fs::path& destination) { return beside(destination, kBackupSuffix); }

fs::path incoming_path(const fs::path& destination) { return beside(destination, kIncomingSuffix); }

fs::path discard_path(const fs::path& destination) { return beside(destination, kDiscardSuffix); }

// Closing the last descriptor of a folder releases its lock.
struct FolderLocks::Held {
  std::vector<io::Fd> folders;
};

FolderLocks::FolderLocks() noexcept = default;
FolderLocks::FolderLocks(FolderLocks&& other) noexcept = default;
FolderLocks::~FolderLocks() = default;

Result<FolderLocks> FolderLocks::take(const std::vector<fs::path>& folders, bool wait) {
  FolderLocks locks;
  locks.held_ = std::make_unique<Held>();
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const fs::path& folder : folders) {
    io::Fd fd = io::open_fd(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd.valid()) {
      if (errno == ENOENT) continue;  // nothing there to protect
      return std::unexpected(last_os_error());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
    // A second lock on the same folder through another descriptor would wait for ourselves.
    if (std::ranges::find(seen, std::pair(st.st_dev, st.st_ino)) != seen.end()) continue;
    seen.emplace_back(st.st_dev, st.st_ino);
    const int held = fd.get();
    locks.held_->folders.push_back(std::move(fd));
    int rc = 0;
    do {
      rc = ::flock(held, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_os_error());
  }
  return locks;
}

Result<void> settle_folder(const fs::path& folder, FileOps& ops) {
  std::vector<fs::directory_entry> entries;
  if (auto ec = ops.list(folder, entries)) {
    if (ec.value() == ENOENT) return {};
    return std::unexpected(Error::io(ec));
  }
  std::error_code first;
  const auto keep_first = [&first](std::error_code ec) {
    if (ec && !first) first = ec;
  };
  // Copies being assembled and bundles being thrown away first: a backup may need the name.
  std::vector<fs::path> backups;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) continue;
    for (const std::string_view suffix : {kIncomingSuffix, kDiscardSuffix, kBackupSuffix}) {
      if (name.size() <= suffix.size() + 1 || !name.ends_with(suffix)) continue;
      if (suffix == kBackupSuffix) {
        backups.push_back(entry.path());
      } else {
        keep_first(ops.remove_all(entry.path()));
      }
    }
  }
  // A backup means that its placement never finished: the bundle that was moved aside, which
  // is whole, comes back.
  for (const fs::path& backup : backups) {
    const std::string name = backup.filename().string();
    const fs::path destination = folder / name.substr(1, name.size() - 1 - kBackupSuffix.size());
    keep_first(restore(destination, backup, ops));
  }
  if (first) return std::unexpected(Error::io(first));
  return {};
}

Result<void> settle_leftovers(const Location& location, bool wait, FileOps& ops) {
  const std::vector<fs::path> folders = folders_of(location);
  auto locks = FolderLocks::take(folders, wait);
  if (!locks) {
    if (!wait && locks.error() == Error::io(EWOULDBLOCK)) return {};
    return std::unexpected(locks.error());
  }
  Result<void> result;
  for (const fs::path& folder : folders) {
    if (auto settled = settle_folder(folder, ops); !settled && result) result = settled;
  }
  return result;
}

Result<std::vector<fs::path>> place_bundles(const fs::path& staging, const Location& location,
                                            FileOps& ops) {
  auto found = bundles_in(staging, ops);
  if (!found) return std::unexpected(found.error());
  std::vector<Bundle> bundles = std::move(*found);
  // A bundle that is a link would be placed as a link into the staging folder (gone once it
  // is removed) or, across volumes, copied from wherever the link leads.
  for (const Bundle& bundle : bundles) {
    if (!is_link(bundle.path)) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(bundle.path, ec);
    return std::unexpected(
        Error::refused_path(mirl::text::utf8_lossy(bundle.path.filename().native()) + " -> " +
                            mirl::text::utf8_lossy(target.native())));
  }
  if (!location.au) {
    std::erase_if(bundles, [](const Bundle& b) { return b.format == Format::Au; });
  }
  if (bundles.empty()) return std::unexpected(Error::no_plugin());

  const std::vector<fs::path> folders = folders_of(bundles, location);
  for (const fs::path& folder : folders) {
    if (auto ec = ops.create_directories(folder)) return std::unexpected(Error::io(ec));
  }
  auto locks = FolderLocks::take(folders, true);
  if (!locks) return std::unexpected(locks.error());
  for (const fs::path& folder : folders) {
    if (auto settled = settle_folder(folder, ops); !settled)
      return std::unexpected(settled.error());
  }

  struct Step {
    fs::path destination;
    std::optional<fs::path> backup;
  };
  std::vector<Step> journal;
  std::vector<fs::path> placed;
  std::optional<fs::path> incoming;  // assembled, not yet swapped in
  std::error_code failure;

  for (const Bundle& bundle : bundles) {
    const fs::path& folder = bundle.format == Format::Vst3 ? location.vst3 : *location.au;
    const fs::path destination = folder / bundle.path.filename();
    incoming = incoming_path(destination);
    // Assembled beside the destination: a rename on one volume, a copy across volumes (the
    // rename fails there). The installed copy stays in place meanwhile.
    bool copied = false;
    if (ops.rename(bundle.path, *incoming)) {
      if ((failure = copy_tree(bundle.path, *incoming, ops))) break;
      if ((failure = ops.flush(folder))) break;
      copied = true;
    }
    std::optional<fs::path> backup;
    if (present(destination)) {
      const fs::path old = backup_path(destination);
      if ((failure = ops.rename(destination, old))) break;
      backup = old;
    }
    journal.push_back({destination, backup});
    if ((failure = ops.rename(*incoming, destination))) break;
    incoming.reset();
    if (copied && (failure = ops.remove_all(bundle.path))) break;
    placed.push_back(destination);
  }

  if (!failure) {
    // Every bundle is in: the installed copies go. One that cannot leave its backup name in
    // one step stays whole, and the next settling puts it back.
    for (const Step& step : journal) {
      if (!step.backup) continue;
      const fs::path trash = discard_path(step.destination);
      if (!ops.rename(*step.backup, trash)) ops.remove_all(trash);
    }
    return placed;
  }
  if (incoming) ops.remove_all(*incoming);
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    if (it->backup) {
      restore(it->destination, *it->backup, ops);
    } else {
      discard(it->destination, ops);
    }
  }
  return std::unexpected(Error::io(failure));
}

Result<void> copy_dir(const fs::path& source, const fs::path& destination, FileOps& ops) {
  if (auto ec = copy_tree(source, destination, ops)) return std::unexpected(Error::io(ec));
  return {};
}

Result<std::vector<fs::path>> uninstall(const Location& location, std::string_view name,
                                        FileOps& ops) {
  const std::vector<fs::path> folders = folders_of(location);
  auto locks = FolderLocks::take(folders, true);
  if (!locks) return std::unexpected(locks.error());
  for (const fs::path& folder : folders) {
    if (auto settled = settle_folder(folder, ops); !settled)
      return std::unexpected(settled.error());
  }
  std::vector<fs::path> removed;
  for (const Format format : {Format::Vst3, Format::Au}) {
    const auto path = bundle_path(location, format, name);
    if (!path || !leads_somewhere(*path)) continue;
    if (auto ec = discard(*path, ops)) return std::unexpected(Error::io(ec));
    removed.push_back(*path);
  }
  return removed;
}

}  // namespace mirl::core::install
