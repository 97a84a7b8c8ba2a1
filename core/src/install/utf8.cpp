/*
 * Walks byte strings as UTF-8 from front to back, one code point or ill-formed run at a time. The
 * public functions share one decoder and differ in how they take its failure: the check stops, the
 * lossy copy substitutes U+FFFD, the trim counts the bytes as text. Each step advances at least
 * one byte, so the loops end on any input.
 */
#include "utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace mirl::core::install::utf8 {
namespace {

// Decodes one code point at `pos`. Returns the number of bytes of a well-formed sequence
// and sets `cp`; for an ill-formed one returns 0 and sets `bad` to the length of its
// maximal subpart (at least 1), as the Unicode standard's U+FFFD substitution asks.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  // Bounds for the second byte, reset after it. E0 and F0 raise the lower one against overlong
  // forms; ED cuts the upper one against surrogates, F4 against values past U+10FFFF.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const std::uint8_t b = byte(pos + i);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    // For E2 82 41 this ends at 2, so lossy() replaces E2 82 once and reads 41 afresh as "A".
    bad = i + 1;
  }
  return len;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  char32_t cp = 0;
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = decode(bytes, pos, cp, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = decode(bytes, pos, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  char32_t cp = 0;
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = decode(text, pos, cp, bad);
    // A failed decode can leave a partial value in cp, so n is tested first.
    const bool space = n != 0 && is_white_space(cp);
    if (n == 0) n = bad;
    if (!space) {
      if (first == text.size()) first = pos;
      // Inner spaces stay: " a b " gives first 1 and end 4.
      end = pos + n;
    }
    pos += n;
  }
  if (first == text.size()) return {};
  return text.substr(first, end - first);
}

}  // namespace mirl::core::install::utf8
