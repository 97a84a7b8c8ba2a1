#include "mirl/core/install/placement.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "mirl/core/scan.hpp"
#include "mirl/text/text.hpp"

namespace mirl::core::install {
namespace fs = std::filesystem;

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
  // refused rather than opened: a pipe would block, a socket cannot be read.
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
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

}  // namespace

Result<std::vector<Bundle>> bundles_in(const fs::path& folder) {
  return bundles_in(folder, FileOps::system());
}

fs::path backup_path(const fs::path& destination) {
  return destination.parent_path() /
         ("." + mirl::text::utf8_lossy(destination.filename().native()) + ".kestrune-old");
}

Result<std::vector<fs::path>> place_bundles(const fs::path& staging, const Location& location,
                                            FileOps& ops) {
  auto found = bundles_in(staging, ops);
  if (!found) return std::unexpected(found.error());
  std::vector<Bundle> bundles = std::move(*found);
  if (!location.au) {
    std::erase_if(bundles, [](const Bundle& b) { return b.format == Format::Au; });
  }
  if (bundles.empty()) return std::unexpected(Error::no_plugin());

  struct Step {
    fs::path destination;
    std::optional<fs::path> backup;
  };
  std::vector<Step> journal;
  std::vector<fs::path> placed;
  std::error_code failure;

  for (const Bundle& bundle : bundles) {
    const fs::path& folder = bundle.format == Format::Vst3 ? location.vst3 : *location.au;
    if ((failure = ops.create_directories(folder))) break;
    const fs::path destination = folder / bundle.path.filename();
    std::optional<fs::path> backup;
    if (leads_somewhere(destination)) {
      const fs::path old = backup_path(destination);
      // A backup left over by a run whose clean-up failed.
      if (present(old) && (failure = ops.remove_all(old))) break;
      if ((failure = ops.rename(destination, old))) break;
      backup = old;
    }
    journal.push_back({destination, backup});
    if (ops.rename(bundle.path, destination)) {
      // Another volume, most often: copy, then drop the staged copy.
      if ((failure = copy_tree(bundle.path, destination, ops))) break;
      if ((failure = ops.remove_all(bundle.path))) break;
    }
    placed.push_back(destination);
  }

  if (!failure) {
    for (const Step& step : journal) {
      if (step.backup) ops.remove_all(*step.backup);
    }
    return placed;
  }
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    ops.remove_all(it->destination);
    if (it->backup) ops.rename(*it->backup, it->destination);
  }
  return std::unexpected(Error::io(failure));
}

Result<void> copy_dir(const fs::path& source, const fs::path& destination, FileOps& ops) {
  if (auto ec = copy_tree(source, destination, ops)) return std::unexpected(Error::io(ec));
  return {};
}

Result<std::vector<fs::path>> uninstall(const Location& location, std::string_view name,
                                        FileOps& ops) {
  std::vector<fs::path> removed;
  for (const Format format : {Format::Vst3, Format::Au}) {
    const auto path = bundle_path(location, format, name);
    if (!path || !leads_somewhere(*path)) continue;
    if (auto ec = ops.remove_all(*path)) return std::unexpected(Error::io(ec));
    removed.push_back(*path);
  }
  return removed;
}

}  // namespace mirl::core::install
