#include "mirl/text/text.hpp"

#include <gtest/gtest.h>

namespace mirl::text {
namespace {

TEST(Text, SequenceLengthAtTheStart) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"a", 1},           {"\xC3\xA9x", 2},  {"\xE2\x80\xA6", 3}, {"\xF0\x9F\x8E\xB5", 4},
      {"", 0},            {"\x80", 0},      {"\xC0\xAF", 0},     {"\xED\xA0\x80", 0},
      {"\xF4\x90\x80\x80", 0}, {"\xE2\x80", 0},
  };
  for (const auto& [bytes, length] : cases) EXPECT_EQ(utf8_sequence_length(bytes), length);
}

TEST(Text, LossyReplacesEachMaximalBadSubsequence) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"plain/é/日本/😀", "plain/é/日本/😀"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one error; a stray continuation byte is one each.
      {"\xE6\x97"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Overlong forms and surrogates are ill-formed from their first byte on.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(Text, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t1.3.0\n"), "1.3.0");
  EXPECT_EQ(trim_white_space("\u00a0\u2003a b\u3000\u0085"), "a b");
  EXPECT_EQ(trim_white_space(" \n\u2028 "), "");
  // U+200B (zero width space) is not White_Space; a bad byte is not blank either.
  EXPECT_EQ(trim_white_space("\u200bx "), "\u200bx");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

}  // namespace
}  // namespace mirl::text
