/*
 * Parses semantic versions and orders them by precedence. Parsing cuts the text from its end,
 * first the build part, then the pre-release, then the three numbers, and gives nullopt for text
 * that breaks the form. The comparison relies on what parsing has ensured, namely that numeric
 * identifiers carry no leading zeros.
 */
#include "mirl/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace mirl::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports overflow, so 18446744073709551616, one above the 64-bit maximum, is refused
  // and not wrapped.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s) {
  std::vector<std::string> parts;
  while (true) {
    const auto dot = s.find('.');
    // Without a dot, substr takes the rest of the text. `a..b` and `a.` both produce an empty part
    // and are refused.
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-';
        })) {
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Numeric identifiers have no leading zeros, so length orders them first.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths, text order is numeric order. `9` against `10` was already settled by
    // length, 1 below 2.
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) {
    // A numeric identifier sorts below one with letters or hyphens, so `1` comes before `rc`.
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  // The plus is searched before the dash because a build part may contain dashes: `1.0.0+a-b` has
  // no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!parse_identifiers(build)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    for (const auto& id : *pre) {
      // Refuses numeric identifiers with a leading zero, such as `01`, or beyond 64 bits. Build
      // identifiers are not held to this.
      if (is_digits(id) && !parse_number(id)) return std::nullopt;
    }
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return version;
}

// The build part takes no part, so `1.0.0+a` and `1.0.0+b` compare as equal.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre_release.empty() || other.pre_release.empty()) {
    // A release sorts after its pre-releases.
    return other.pre_release.size() == 0
               ? (pre_release.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
               : std::strong_ordering::greater;
  }
  const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the longer list is greater: `rc` sorts before `rc.1`.
  return pre_release.size() <=> other.pre_release.size();
}

}  // namespace mirl::updater
