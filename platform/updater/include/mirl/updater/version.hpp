#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build parts) with the
// precedence of semantic versioning 2.0.0: build metadata is ignored, a pre-release sorts
// before its release, pre-release identifiers compare numerically when both are numbers.

namespace mirl::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::string build;

  // nullopt when the text is not a semantic version.
  static std::optional<SemVer> parse(std::string_view text);

  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace mirl::updater
