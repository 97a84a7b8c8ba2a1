#pragma once

// The installed state of one product as the page receives it. The scan itself belongs to the
// core library; these types carry its fields under its names, and this header with
// installed.cpp is the one place that turns them into JSON, so that moving to the core's own
// InstalledProduct changes nothing else.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/app/arguments.hpp"
#include "mirl/core/paths.hpp"

namespace mirl::app {

struct InstalledBundle {
  core::Format format = core::Format::Vst3;
  core::Scope scope = core::Scope::User;
  std::filesystem::path path;
  std::optional<std::string> version;
  bool operator==(const InstalledBundle&) const = default;
};

struct InstalledProduct {
  std::optional<std::string> version;
  std::vector<InstalledBundle> bundles;
  bool has_legacy_system_copy = false;
  bool operator==(const InstalledProduct&) const = default;
};

// The value of one product in the answer of `scan_installed`: the three fields of its scan.
struct LocalState {
  std::optional<std::string> version;
  std::vector<InstalledBundle> bundles;
  bool has_legacy_system_copy = false;

  static LocalState of(const InstalledProduct& product);
  bool operator==(const LocalState&) const = default;
};

// {"format","scope","path","version"}; a path that is not UTF-8 is written with U+FFFD in
// place of the bad bytes.
Json to_json(const InstalledBundle& bundle);
// {"version","bundles","has_legacy_system_copy"}.
Json to_json(const LocalState& state);

// The text of a failed InstalledProduct conversion.
inline constexpr std::string_view kInvalidUtf8PathText = "path contains invalid UTF-8 characters";
// The compact JSON answer of the install and removal commands, in the same form as
// LocalState; fails with kInvalidUtf8PathText when a bundle's path is not UTF-8.
std::expected<std::string, std::string> installed_product_json(const InstalledProduct& product);

}  // namespace mirl::app
