/*
 * Decodes UTF-8 one sequence at a time, and builds the length, validity, replacement and trimming
 * functions on that single step. decode_at returns a length of at least 1, even for bad bytes, so
 * the loops that advance by it reach the end. It needs a position inside the text, which its
 * callers check first.
 */
#include "mirl/text/text.hpp"

#include <cstddef>
#include <cstdint>

namespace mirl::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point;  // meaningful only when valid
  std::size_t length;   // bytes taken: the sequence, or the maximal ill-formed subpart
  bool valid;
};

// Decodes the sequence starting at `pos`, following the Unicode recommendation for
// ill-formed input: the longest prefix of a well-formed sequence is one error.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  // Bounds for the second byte only; later ones take the full 80 to BF. The narrower limits refuse
  // overlong forms after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + taken;
    if (i >= s.size()) return {0, taken, false};
    const std::uint8_t b = byte(i);
    const std::uint8_t min = k == 0 ? lo : std::uint8_t{0x80};
    const std::uint8_t max = k == 0 ? hi : std::uint8_t{0xBF};
    // The unfitting byte is not taken, so it is decoded afresh next: E6 97 78 gives an error of
    // length 2, then the letter x.
    if (b < min || b > max) return {0, taken, false};
    cp = (cp << 6) | (b & 0x3Fu);
    ++taken;
  }
  return {cp, taken, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Decoded d = decode_at(bytes, 0);
  return d.valid ? d.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      out.append(kReplacement);
    }
    pos += d.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // first equal to the size means that only blanks were seen so far; end moves past each
  // non-blank, so blanks inside the text stay. For a space, FF and a space, first becomes 1 and
  // end 2, leaving the single byte FF.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid || !is_white_space(d.code_point)) {
      if (first == text.size()) first = pos;
      end = pos + d.length;
    }
    pos += d.length;
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, end - first);
}

}  // namespace mirl::text
