#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/paths.hpp"

namespace mirl::core {

// One bundle found by a scan.
struct InstalledBundle {
  Format format = Format::Vst3;
  Scope scope = Scope::User;
  std::filesystem::path path;
  std::optional<std::string> version;

  bool operator==(const InstalledBundle&) const = default;
};

// What a scan found of one product.
struct InstalledProduct {
  // The lowest version among the first (per-user) location's bundles that have one;
  // when none has one, the lowest among all bundles; absent when no bundle has one.
  std::optional<std::string> version;
  std::vector<InstalledBundle> bundles;
  bool has_legacy_system_copy = false;

  bool operator==(const InstalledProduct&) const = default;
};

// location.vst3/<name>.vst3, or location.au/<name>.component; absent for Au when the
// location has no Audio Unit folder, and whenever the name holds "/" or a NUL byte.
std::optional<std::filesystem::path> bundle_path(const Location& location, Format format,
                                                 std::string_view name);

// "CFBundleShortVersionString" of Contents/Info.plist when it is a string (unchanged);
// otherwise the trimmed, non-empty text of Contents/kestrune-mirl-version.txt; otherwise
// absent. Nothing unreadable is an error.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle);
// "CFBundleIdentifier" of Contents/Info.plist when it is a string; otherwise absent.
std::optional<std::string> bundle_identifier(const std::filesystem::path& bundle);

// Looks for <name>.vst3 and <name>.component in each location in order. A bundle is a
// folder (symbolic links followed); whatever cannot be read counts as not there.
InstalledProduct scan_product_in(std::span<const Location> locations, std::string_view name);
// scan_product_in over install_target() and then the scan locations not equal to it.
InstalledProduct scan_product(std::string_view name);

}  // namespace mirl::core
