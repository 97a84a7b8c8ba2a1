#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mirl/url/url.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, ParsesQueryPairs) {
  const std::vector<std::pair<const char*, Pairs>> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"purchase", {{"purchase", ""}}},
      {"achat=", {{"achat", ""}}},
      {"&&achat&&", {{"achat", ""}}},
      {"Purchase=1", {{"Purchase", "1"}}},
      {"%61chat=1", {{"achat", "1"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%2B=%26", {{"+", "&"}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=%zz&b=%4", {{"a", "%zz"}, {"b", "%4"}}},
      {"a=%FF%C3", {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& [input, pairs] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(mirl::url::parse_form_urlencoded(input), pairs);
  }
}

TEST(FormUrlencoded, SerializesWithTheFormSet) {
  EXPECT_EQ(mirl::url::serialize_form_urlencoded({{"a b", "c&d=e"}, {"\xC3\xA9", "~!'()*-._"}}),
            "a+b=c%26d%3De&%C3%A9=%7E%21%27%28%29*-._");
  EXPECT_EQ(mirl::url::serialize_form_urlencoded({}), "");
  EXPECT_EQ(mirl::url::serialize_form_urlencoded({{"", ""}, {"", ""}}), "=&=");
  const Pairs round = {{"x y", "1+1=2"}, {"%", "\xE2\x82\xAC"}};
  EXPECT_EQ(mirl::url::parse_form_urlencoded(mirl::url::serialize_form_urlencoded(round)), round);
}

TEST(FormUrlencoded, PercentDecodeKeepsMalformedEscapes) {
  EXPECT_EQ(mirl::url::percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(mirl::url::percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
