/*
 * Finds the bundles of one product in a list of plug-in folders and settles which single version
 * counts as installed. scan_product builds the list with the install target first, and
 * scan_product_in relies on that place: versions found there outrank all others. Each bundle's
 * version comes from its Info.plist, or else from a marker text file. Whatever cannot be read
 * counts as absent, not as an error.
 */
#include "mirl/core/scan.hpp"

#include <algorithm>

#include "file_io.hpp"
#include "mirl/core/plist.hpp"
#include "mirl/text/text.hpp"
#include "mirl/core/version.hpp"

namespace mirl::core {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> plist_member(const fs::path& bundle, const std::string& key) {
  auto members = read_plist_strings(bundle / "Contents/Info.plist");
  if (!members) return std::nullopt;
  const auto it = members->find(key);
  if (it == members->end()) return std::nullopt;
  // The map is a local that ends here, so its string can be moved out.
  return std::move(it->second);
}

std::optional<std::string> marker_version(const fs::path& bundle) {
  const auto data = detail::read_regular_file(bundle / "Contents/kestrune-mirl-version.txt",
                                              detail::kBundleFileLimit);
  if (!data || !mirl::text::is_valid_utf8(*data)) return std::nullopt;
  const std::string_view trimmed = mirl::text::trim_white_space(*data);
  if (trimmed.empty()) return std::nullopt;
  // Copied because the view points into data, which dies on return.
  return std::string(trimmed);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // follows symbolic links
}

}  // namespace

std::optional<fs::path> bundle_path(const Location& location, Format format,
                                    std::string_view name) {
  // A slash would let the name reach into another folder, and a NUL would cut the path short in
  // system calls.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path* folder = &location.vst3;
  if (format == Format::Au) {
    if (!location.au) return std::nullopt;
    folder = &*location.au;
  }
  std::string file(name);
  file += '.';
  file += extension(format);
  return *folder / file;
}

std::optional<std::string> bundle_version(const fs::path& bundle) {
  // Presence decides, not content: an empty plist value still wins over the marker file.
  if (auto version = plist_member(bundle, "CFBundleShortVersionString")) return version;
  return marker_version(bundle);
}

std::optional<std::string> bundle_identifier(const fs::path& bundle) {
  return plist_member(bundle, "CFBundleIdentifier");
}

InstalledProduct scan_product_in(std::span<const Location> locations, std::string_view name) {
  InstalledProduct product;
  std::vector<std::string> primary;
  for (std::size_t index = 0; index < locations.size(); ++index) {
    const Location& location = locations[index];
    for (const Format format : {Format::Vst3, Format::Au}) {
      const auto path = bundle_path(location, format, name);
      if (!path || !is_folder(*path)) continue;
      auto version = bundle_version(*path);
      // Copied here because version is moved into the bundle record below.
      if (index == 0 && !location.legacy && version) primary.push_back(*version);
      if (location.legacy) product.has_legacy_system_copy = true;
      product.bundles.push_back({format, location.scope, *path, std::move(version)});
    }
  }
  std::vector<std::string> candidates = std::move(primary);
  // Without a version in the first location, every bundle found may decide, legacy copies
  // included.
  if (candidates.empty()) {
    for (const auto& bundle : product.bundles) {
      if (bundle.version) candidates.push_back(*bundle.version);
    }
  }
  // The lowest version wins: 1.2.0 beside 1.1.0 reports 1.1.0, so a half-updated product shows as
  // the older one.
  for (auto& candidate : candidates) {
    // Only a strictly lower candidate replaces the current one: among equals the earliest stays.
    if (!product.version || compare_version_texts(*product.version, candidate) > 0) product.version = candidate;
  }
  return product;
}

InstalledProduct scan_product(std::string_view name) {
  std::vector<Location> locations{install_target()};
  for (auto& location : scan_locations()) {
    // Skips the install target when it is listed again, which would otherwise record its bundles
    // twice.
    if (std::ranges::find(locations, location) == locations.end()) {
      locations.push_back(std::move(location));
    }
  }
  return scan_product_in(locations, name);
}

}  // namespace mirl::core
