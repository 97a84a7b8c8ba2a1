/*
 * Checks path_text, applescript_escape and trim_white_space with fixed inputs, many written as raw
 * bytes so that malformed UTF-8 can be expressed.
 */
#include <gtest/gtest.h>

#include "mirl/macos/system.hpp"

namespace mirl::macos {
namespace {

TEST(Text, PathTextReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Malformed input becomes U+FFFD, the bytes EF BF BD. A sequence cut short gives one; surrogate
  // and overlong forms give one per byte, so three bytes yield three.
  const Case cases[] = {
      {"/tmp/Kestrune Mirl/é.pkg", "/tmp/Kestrune Mirl/é.pkg"},
      {"/tmp/a\xFF" "b", "/tmp/a\xEF\xBF\xBD" "b"},
      {"/tmp/\xC3", "/tmp/\xEF\xBF\xBD"},                              // cut short
      {"/\xE2\x82x", "/\xEF\xBF\xBDx"},                                 // one maximal part
      {"/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // surrogate
      {"/\xF0\x9F\x8E\xB9", "/\xF0\x9F\x8E\xB9"},                       // four bytes
      {"/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},                       // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_text(std::filesystem::path(c.bytes)), c.text) << c.bytes;
  }
}

TEST(Text, AppleScriptEscaping) {
  EXPECT_EQ(applescript_escape("plain"), "plain");
  EXPECT_EQ(applescript_escape(R"(a"b)"), R"(a\"b)");
  EXPECT_EQ(applescript_escape(R"(a\b)"), R"(a\\b)");
  // The backslash is doubled and the quote gets its own, so two characters become four.
  EXPECT_EQ(applescript_escape(R"(\")"), R"(\\\")");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\x85"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not white space
  EXPECT_EQ(trim_white_space(" \n "), "");
}

}  // namespace
}  // namespace mirl::macos
