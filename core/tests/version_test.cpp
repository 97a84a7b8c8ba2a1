/*
 * Checks how version texts are parsed and ordered, first with tables written here and then with a
 * JSON table shared with the page. Parsing comes first because cmp takes parsed versions,
 * split_ident shows how a pre-release identifier is taken apart for comparison, and
 * compare_version_texts adds an order for texts that do not parse. The order must be the same from
 * both sides and free of cycles, or picking a lowest or newer version would depend on the input
 * order.
 */
#include "mirl/core/version.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace mirl::core {
namespace {

TEST(Version, Parse) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  };
  // Surrounding Unicode white space is dropped and leading zeros are accepted, so 01.002.3 is
  // 1.2.3. Each number must fit 64 bits: 18446744073709551615 is the largest, and one more is
  // refused instead of wrapping to 0. The pre-release part takes ASCII letters, digits and dots;
  // it may hold an empty identifier, as in rc..1, but may not be empty itself. The \xff literal is
  // split because a hex escape would otherwise swallow the digits after it.
  const Case cases[] = {
      {" 1.2.3\n", Version{1, 2, 3, std::nullopt}},
      {"1.2.3-beta.2", Version{1, 2, 3, "beta.2"}},
      {"01.002.3", Version{1, 2, 3, std::nullopt}},
      {"18446744073709551615.0.0", Version{kMax, 0, 0, std::nullopt}},
      {"\u3000\u00a01.2.3-rc..1\u2029", Version{1, 2, 3, "rc..1"}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-beta_2", std::nullopt},
      {"1.2.3-beta-2", std::nullopt},
      {"1.2.3- rc1", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-b\xc3\xa9ta", std::nullopt},
      {"\xff"
       "1.2.3",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Version::parse(c.text), c.expected) << "text: [" << c.text << "]";
  }
}

TEST(Version, SplitIdent) {
  using Split = std::pair<std::string, std::optional<std::uint64_t>>;
  struct Case {
    std::string_view ident;
    // The outer optional is empty when the text is not letters followed by digits, as with 1a. The
    // inner one is empty when there are no digits or their number exceeds 64 bits.
    std::optional<Split> expected;
  };
  const Case cases[] = {
      {"rc10", Split{"rc", 10}},
      {"beta", Split{"beta", std::nullopt}},
      {"007", Split{"", 7}},
      {"", Split{"", std::nullopt}},
      {"rc18446744073709551616", Split{"rc", std::nullopt}},
      {"1a", std::nullopt},
      {"rc1x", std::nullopt},
      {"r-c1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_ident(c.ident), c.expected) << "ident: [" << c.ident << "]";
  }
}

TEST(Version, Order) {
  const auto lt = std::strong_ordering::less;
  const auto eq = std::strong_ordering::equal;
  const auto gt = std::strong_ordering::greater;
  struct Case {
    std::string_view a;
    std::string_view b;
    std::strong_ordering expected;
  };
  // Identifiers compare one by one, letters first as bytes and then the number: rc2 is below rc10
  // because 2 < 10, and a missing number is below any number. In rc..1 against rc.1 the second
  // identifiers decide, the empty one being lower. If all shared identifiers are equal, the
  // shorter list is lower, so rc is below rc.1. Two identifiers that do not split, such as 1a and
  // 1b, compare as bytes.
  const Case cases[] = {
      {"1.2.3", "1.10.0", lt},
      {"1.2.3", "1.2.3", eq},
      {"2.0.0-rc1", "2.0.0", lt},
      {"2.0.0-rc2", "2.0.0-rc10", lt},
      {"2.0.0-alpha", "2.0.0-alpha1", lt},
      {"2.0.0-beta", "2.0.0-rc1", lt},
      {"2.0.0-1", "2.0.0-beta", lt},
      {"2.0.0-RC1", "2.0.0-rc1", lt},
      {"2.0.0-rc", "2.0.0-rc.1", lt},
      {"2.0.0-rc.01", "2.0.0-rc.1", eq},
      {"2.0.0-1a", "2.0.0-1b", lt},
      {"2.0.0-2a", "2.0.0-10", gt},
      // Further cases of the rules: empty identifiers, numbers too large, patch first.
      {"2.0.0-rc..1", "2.0.0-rc.1", lt},
      {"2.0.0-rc18446744073709551616", "2.0.0-rc", eq},
      {"1.0.10", "1.0.9", gt},
      // Letters-then-digits below other forms, whatever the bytes say: a9 < a10 < a1x < a9
      // would be a cycle otherwise.
      {"2.0.0-a9", "2.0.0-a10", lt},
      {"2.0.0-a10", "2.0.0-a1x", lt},
      {"2.0.0-a1x", "2.0.0-a9", gt},
      {"2.0.0-beta2", "2.0.0-2beta", lt},
  };
  for (const auto& c : cases) {
    const auto a = Version::parse(c.a);
    const auto b = Version::parse(c.b);
    // Stops before cmp dereferences an empty optional.
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(cmp(*a, *b), c.expected) << c.a << " vs " << c.b;
    // The order is total and antisymmetric: swapping the sides reverses the answer.
    EXPECT_EQ(cmp(*b, *a), 0 <=> c.expected) << c.b << " vs " << c.a;
  }
}

// Texts that are both versions compare in the version order; any other pair byte by byte.
TEST(Version, TextOrderFallsBackToBytes) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  // 1.10.0 is above 1.9.0 as a version, but against 1.9, which does not parse, the bytes decide
  // and '1' < '9' makes it lower. Bytes count as unsigned, so \xff is above 'a'.
  const Case cases[] = {
      {"1.10.0", "1.9.0", std::strong_ordering::greater},
      {"1.0.0-beta", "1.0.0", std::strong_ordering::less},
      {" 1.0.0", "1.0.0", std::strong_ordering::equal},
      {"1.10", "1.9", std::strong_ordering::less},
      {"1.10.0", "1.9", std::strong_ordering::less},
      {"abc", "abc", std::strong_ordering::equal},
      {"\xff", "a", std::strong_ordering::greater},
      {"", "1.0.0", std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_version_texts(c.a, c.b), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(compare_version_texts(c.b, c.a), 0 <=> compare_version_texts(c.a, c.b)) << c.a;  // reversed
  }
}

// The table of cases that the page's version test reads too: both orders must agree
// wherever the table gives no separate answer for the page.
nlohmann::json shared_cases() {
  // The build supplies the path as a macro. If the file cannot be read or is not JSON, parse
  // throws and the calling test fails.
  std::ifstream in(MIRL_VERSION_CASES);
  return nlohmann::json::parse(in);
}

std::optional<Version> parse_json(const nlohmann::json& text) {
  return Version::parse(text.get<std::string>());
}

TEST(Version, SharedTableParse) {
  const auto table = shared_cases();
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(table.at("parse").empty());
  for (const auto& c : table.at("parse")) {
    const auto text = c.at("text").get<std::string>();
    const auto got = Version::parse(text);
    const auto& want = c.at("version");
    // A null version marks a text that must be refused.
    if (want.is_null()) {
      EXPECT_FALSE(got) << "text: [" << text << "]";
      continue;
    }
    ASSERT_TRUE(got) << "text: [" << text << "]";
    // The table holds the numbers as decimal strings, so values up to the 64-bit maximum stay
    // exact. They are written without leading zeros, as to_string gives them.
    EXPECT_EQ(std::to_string(got->major), want.at(0).get<std::string>()) << text;
    EXPECT_EQ(std::to_string(got->minor), want.at(1).get<std::string>()) << text;
    EXPECT_EQ(std::to_string(got->patch), want.at(2).get<std::string>()) << text;
    if (want.at(3).is_null()) {
      EXPECT_FALSE(got->pre) << text;
    } else {
      EXPECT_EQ(got->pre, want.at(3).get<std::string>()) << text;
    }
  }
}

TEST(Version, SharedTableOrder) {
  const auto table = shared_cases();
  ASSERT_FALSE(table.at("order").empty());
  for (const auto& c : table.at("order")) {
    const auto a = parse_json(c.at("a"));
    const auto b = parse_json(c.at("b"));
    const auto& want = c.at("order");
    // A null order means that at least one side must fail to parse.
    if (want.is_null()) {
      EXPECT_FALSE(a && b) << c.dump();
      continue;
    }
    ASSERT_TRUE(a && b) << c.dump();
    // std::strong_ordering does not convert to an integer, so it is mapped to the table's -1, 0
    // and 1.
    const int got = std::is_lt(cmp(*a, *b)) ? -1 : std::is_gt(cmp(*a, *b)) ? 1 : 0;
    EXPECT_EQ(got, want.get<int>()) << c.dump();
  }
}

// "Newer" as the desktop application uses the order: both parse and a is greater.
TEST(Version, SharedTableNewer) {
  const auto table = shared_cases();
  ASSERT_FALSE(table.at("newer").empty());
  for (const auto& c : table.at("newer")) {
    const auto a = parse_json(c.at("a"));
    const auto b = parse_json(c.at("b"));
    // A side that does not parse makes the answer false, and the short circuit keeps cmp from
    // touching it. Equal versions are not newer either.
    const bool got = a && b && std::is_gt(cmp(*a, *b));
    EXPECT_EQ(got, c.at("newer").get<bool>()) << c.dump();
  }
}

}  // namespace
}  // namespace mirl::core
