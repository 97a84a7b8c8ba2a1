/*
 * Parses version texts of the form major.minor.patch with an optional pre-release part, and orders
 * them. compare_version_texts is the way in for raw texts: it uses the numeric order of cmp only
 * when both sides parse, and plain byte order otherwise. cmp takes the pre-release apart at its
 * dots and compares it piece by piece through split_ident.
 */
#include "mirl/core/version.hpp"

#include <algorithm>
#include <vector>

#include "mirl/text/text.hpp"

namespace mirl::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Digits only, at least one; absent when the value does not fit in 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: at 1844674407370955161 a next digit 5 still
    // fits, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Empty parts are kept, so "1..2" gives three and empty text gives one. The parts are views into
// the caller's text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// "1.2.3-beta2" gives 1, 2, 3 and "beta2". A second dash or a plus sign is refused, as is an empty
// number such as in "1..3".
std::optional<Version> Version::parse(std::string_view text) {
  text = mirl::text::trim_white_space(text);
  std::string_view core = text;
  std::optional<std::string> pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    const std::string_view rest = text.substr(dash + 1);
    const bool allowed =
        std::ranges::all_of(rest, [](char c) { return is_digit(c) || is_letter(c) || c == '.'; });
    if (rest.empty() || !allowed) return std::nullopt;
    pre = std::string(rest);
  }
  const auto pieces = split(core, '.');
  if (pieces.size() != 3) return std::nullopt;
  const auto major = parse_u64(pieces[0]);
  const auto minor = parse_u64(pieces[1]);
  const auto patch = parse_u64(pieces[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch, std::move(pre)};
}

// "beta12" gives "beta" and 12, "7" gives no letters and 7, "rc" gives no number, and "a1x" gives
// nothing. Digits too large for 64 bits also leave the number absent.
std::optional<std::pair<std::string, std::optional<std::uint64_t>>> split_ident(
    std::string_view ident) {
  const auto first_digit = std::ranges::find_if(ident, is_digit);
  const auto cut = static_cast<std::size_t>(first_digit - ident.begin());
  const std::string_view letters = ident.substr(0, cut);
  const std::string_view rest = ident.substr(cut);
  if (!std::ranges::all_of(letters, is_letter)) return std::nullopt;
  if (!std::ranges::all_of(rest, is_digit)) return std::nullopt;
  return std::pair{std::string(letters), parse_u64(rest)};
}

std::strong_ordering cmp(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (!a.pre && !b.pre) return std::strong_ordering::equal;
  // A pre-release comes before its release: 1.0.0-rc1 is below 1.0.0.
  if (!b.pre) return std::strong_ordering::less;
  if (!a.pre) return std::strong_ordering::greater;
  const auto xs = split(*a.pre, '.');
  const auto ys = split(*b.pre, '.');
  for (std::size_t i = 0;; ++i) {
    if (i >= xs.size() && i >= ys.size()) return std::strong_ordering::equal;
    // When all shared pieces are equal the shorter list is lower: "rc" is below "rc.1".
    if (i >= xs.size()) return std::strong_ordering::less;
    if (i >= ys.size()) return std::strong_ordering::greater;
    const auto x = split_ident(xs[i]);
    const auto y = split_ident(ys[i]);
    if (!x && !y) {
      // string_view compares bytes as unsigned char; a proper prefix is lower.
      if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
      continue;
    }
    // Letters-then-digits below any other form. Comparing such a pair as bytes would break
    // the order: a9 < a10 by number, a10 < a1x and a1x < a9 as bytes.
    if (!x) return std::strong_ordering::greater;
    if (!y) return std::strong_ordering::less;
    // Letters decide first, so alpha9 is below beta1; only then the number, so beta2 is below
    // beta10.
    if (auto c = x->first.compare(y->first) <=> 0; c != 0) return c;
    // An absent number is lower than a present one, which std::optional's order gives.
    if (auto c = x->second <=> y->second; c != 0) return c;
  }
}

std::strong_ordering compare_version_texts(std::string_view a, std::string_view b) {
  const auto va = Version::parse(a);
  const auto vb = Version::parse(b);
  if (va && vb) return cmp(*va, *vb);
  // "1.10" has two numbers and does not parse, so against "1.9.0" it is lower by bytes.
  return a.compare(b) <=> 0;
}

}  // namespace mirl::core
