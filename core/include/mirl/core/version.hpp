#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirl::core {

// A release version major.minor.patch with an optional pre-release part.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The text after the first "-" (for example "beta.2"); absent for a release.
  std::optional<std::string> pre;

  // Reads "1.2.3" or "1.2.3-beta.2", white space at both ends ignored. Absent when the
  // text is not of that form: three numbers of ASCII digits that fit in 64 bits, and a
  // pre-release of ASCII letters, digits and "." that is not empty.
  static std::optional<Version> parse(std::string_view text);

  // Same fields (not the version order: see cmp).
  bool operator==(const Version&) const = default;
};

// One pre-release identifier of the form letters-then-digits: the letters, and the digits
// as a number (absent when there are none or when they do not fit in 64 bits). Absent
// when the identifier has another form.
std::optional<std::pair<std::string, std::optional<std::uint64_t>>> split_ident(
    std::string_view ident);

// The version order: numbers first, a release above its pre-releases, pre-releases
// identifier by identifier. Identifiers of the form letters-then-digits compare by letters
// (as bytes) and then by number; they stand below identifiers of any other form, which
// compare as bytes.
std::strong_ordering cmp(const Version& a, const Version& b);

// Two version texts in the version order when both are versions, in byte order otherwise.
std::strong_ordering compare_version_texts(std::string_view a, std::string_view b);

}  // namespace mirl::core
