#include "mirl/updater/version.hpp"

#include <gtest/gtest.h>

namespace mirl::updater {
namespace {

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending{
      "0.2.9",       "0.2.46-alpha",  "0.2.46-alpha.1", "0.2.46-alpha.beta",
      "0.2.46-beta", "0.2.46-beta.2", "0.2.46-beta.11", "0.2.46-rc.1",
      "0.2.46",      "0.2.47",        "0.10.0",         "1.0.0",
      "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto low = SemVer::parse(ascending[i]);
    const auto high = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*low, *high) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*high, *low);
  }
  EXPECT_EQ(*SemVer::parse("0.2.46+build.5"), *SemVer::parse("0.2.46"));
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3",
                          "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3",
                          "1.2.-3", "1.2.x", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
  const auto v = SemVer::parse("1.2.3-rc.0+exp.sha.5114f85").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "0"}));
  EXPECT_EQ(v.build, "exp.sha.5114f85");
}

}  // namespace
}  // namespace mirl::updater
