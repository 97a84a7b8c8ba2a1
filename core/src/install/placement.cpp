#include "mirl/core/install/placement.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "mirl/core/scan.hpp"
#include "mirl/io/fd.hpp"
#include "mirl/io/file.hpp"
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

std::error_code FileOps::write_file(const fs::path& file, std::string_view content) {
  return io::write_file(file, content, 0644, true);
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
constexpr std::string_view kRecordSuffix = ".kestrune-placed";

// The record of a placement that finished: the destinations whose installed copies it
// replaced, each followed by a NUL byte, between a first and a last word, so that a record
// cut short is told from a whole one.
constexpr std::string_view kRecordStart = "kestrune-placement";
constexpr std::string_view kRecordEnd = "end";

std::string record_text(const std::vector<fs::path>& destinations) {
  std::string text(kRecordStart);
  text += '\0';
  for (const fs::path& destination : destinations) {
    text += destination.native();
    text += '\0';
  }
  text += kRecordEnd;
  text += '\0';
  return text;
}

// The destinations of a whole record; none for a record cut short or of another form.
std::optional<std::vector<fs::path>> record_destinations(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    words.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (words.size() < 2 || words.front() != kRecordStart || words.back() != kRecordEnd) {
    return std::nullopt;
  }
  std::vector<fs::path> destinations;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i].empty()) return std::nullopt;
    destinations.emplace_back(words[i]);
  }
  return destinations;
}

// A name of its own for each record: the process and the time, and a count within them.
std::string record_name() {
  static std::atomic<unsigned> count{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return ".placement-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
         std::to_string(count++);
}

// Writes the record into the folder in one step (written under its incoming name first, then
// renamed), so that it is there whole or not at all. Answers its path.
std::error_code write_record(const fs::path& folder, const std::vector<fs::path>& destinations,
                             fs::path& record, FileOps& ops) {
  const std::string name = record_name();
  const fs::path written = folder / (name + std::string(kIncomingSuffix));
  if (auto ec = ops.write_file(written, record_text(destinations))) {
    ops.remove_all(written);
    return ec;
  }
  record = folder / (name + std::string(kRecordSuffix));
  if (auto ec = ops.rename(written, record)) {
    ops.remove_all(written);
    return ec;
  }
  return {};
}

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

// Whether the two name the same folder, a final separator or a "." step aside.
bool same_path(const fs::path& a, const fs::path& b) {
  return (a / "").lexically_normal() == (b / "").lexically_normal();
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

Result<void> settle_folders(const std::vector<fs::path>& folders, FileOps& ops) {
  std::error_code first;
  const auto keep_first = [&first](std::error_code ec) {
    if (ec && !first) first = ec;
  };
  // Copies being assembled and bundles being thrown away first: a backup may need the name.
  std::vector<fs::path> backups;
  std::vector<fs::path> records;
  for (const fs::path& folder : folders) {
    std::vector<fs::directory_entry> entries;
    if (auto ec = ops.list(folder, entries)) {
      if (ec.value() == ENOENT) continue;
      // Its records are unknown: nothing can be told of the backups.
      return std::unexpected(Error::io(ec));
    }
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with('.')) continue;
      for (const std::string_view suffix :
           {kIncomingSuffix, kDiscardSuffix, kBackupSuffix, kRecordSuffix}) {
        if (name.size() <= suffix.size() + 1 || !name.ends_with(suffix)) continue;
        if (suffix == kBackupSuffix) {
          backups.push_back(entry.path());
        } else if (suffix == kRecordSuffix) {
          records.push_back(entry.path());
        } else {
          keep_first(ops.remove_all(entry.path()));
        }
      }
    }
  }

  // What the records say: the placements that finished, and those to leave alone.
  const auto settled_here = [&folders](const fs::path& destination) {
    return std::ranges::any_of(folders, [&destination](const fs::path& folder) {
      return same_path(folder, destination.parent_path());
    });
  };
  struct Record {
    fs::path path;
    std::vector<fs::path> destinations;
  };
  std::vector<Record> finished;
  std::set<fs::path> replaced;  // by a placement that finished
  std::set<fs::path> left;      // named by a record that another settling covers
  for (const fs::path& path : records) {
    auto text = io::read_file(path);
    if (!text) return std::unexpected(Error::io(text.error()));
    auto destinations = record_destinations(*text);
    if (!destinations) {
      // Never written whole: its placement did not finish.
      keep_first(ops.remove_all(path));
      continue;
    }
    for (fs::path& destination : *destinations) destination = destination.lexically_normal();
    if (!std::ranges::all_of(*destinations, settled_here)) {
      left.insert(destinations->begin(), destinations->end());
      continue;
    }
    replaced.insert(destinations->begin(), destinations->end());
    finished.push_back({path, std::move(*destinations)});
  }

  for (const fs::path& backup : backups) {
    const std::string name = backup.filename().string();
    const fs::path destination =
        backup.parent_path() / name.substr(1, name.size() - 1 - kBackupSuffix.size());
    const fs::path named = destination.lexically_normal();
    if (left.contains(named)) continue;
    if (replaced.contains(named) && present(destination)) {
      // The placement finished: its new copy stays, the installed copy goes.
      (void)discard(backup, ops);
    } else {
      // A backup means that its placement never finished: the bundle that was moved aside,
      // which is whole, comes back. So does one whose new copy is gone: never the last copy
      // is thrown away.
      keep_first(restore(destination, backup, ops));
    }
  }
  // A record goes once nothing it names is left under a backup name; otherwise it is written
  // again for what is left.
  for (const Record& record : finished) {
    std::vector<fs::path> remaining;
    for (const fs::path& destination : record.destinations) {
      if (present(backup_path(destination))) remaining.push_back(destination);
    }
    if (remaining.empty()) {
      keep_first(ops.remove_all(record.path));
    } else if (remaining.size() < record.destinations.size()) {
      fs::path rewritten;
      if (auto ec = write_record(record.path.parent_path(), remaining, rewritten, ops)) {
        keep_first(ec);
      } else {
        keep_first(ops.remove_all(record.path));
      }
    }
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
  return settle_folders(folders, ops);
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
  // Every folder of the location: what an earlier placement left in the other one belongs
  // to the same record.
  const std::vector<fs::path> settled = folders_of(location);
  auto locks = FolderLocks::take(settled, true);
  if (!locks) return std::unexpected(locks.error());
  if (auto done = settle_folders(settled, ops); !done) return std::unexpected(done.error());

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

  std::vector<fs::path> replaced;
  for (const Step& step : journal) {
    if (step.backup) replaced.push_back(step.destination);
  }
  // Every bundle is in: the record of what was replaced makes the placement done.
  fs::path record;
  if (!failure && !replaced.empty()) failure = write_record(folders.front(), replaced, record, ops);
  if (!failure) {
    // The installed copies go. One that cannot go stays named in the record, and the next
    // settling throws it away.
    bool all_gone = true;
    for (const Step& step : journal) {
      if (step.backup && discard(*step.backup, ops)) all_gone = false;
    }
    if (!record.empty() && all_gone) ops.remove_all(record);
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
  if (auto settled = settle_folders(folders, ops); !settled) return std::unexpected(settled.error());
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
