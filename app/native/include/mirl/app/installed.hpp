#pragma once

// The installed state of one product as the page receives it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/app/arguments.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/core/scan.hpp"

namespace mirl::app {

// The scan's own records (core); the app adds only the page's lossy form of them.
using core::InstalledBundle;
using core::InstalledProduct;

// The value of one product in the answer of `scan_installed`: the three fields of its scan.
struct LocalState {
  std::optional<std::string> version;
  std::vector<InstalledBundle> bundles;
  bool has_legacy_system_copy = false;

  static LocalState of(const InstalledProduct& product);
  bool operator==(const LocalState&) const = default;
};

// The one writer of an installed product for the page, keys in field order:
// {"version","bundles","has_legacy_system_copy"}, each bundle {"format","scope","path",
// "version"}; a path that is not UTF-8 is written with U+FFFD in place of the bad bytes, as
// every text the command table answers.
Json to_json(const LocalState& state);

// The compact JSON answer of the install and removal commands: the product's LocalState,
// written as the scan answer writes it.
std::string installed_product_json(const InstalledProduct& product);

}  // namespace mirl::app
