#include "mirl/core/text.hpp"

#include <gtest/gtest.h>

namespace mirl::core {
namespace {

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
}  // namespace mirl::core
