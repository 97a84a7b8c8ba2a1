/*
 * Pins down how a feed body is parsed and how an artifact is chosen from it. The bodies are inline
 * JSON in two forms, one with a `platforms` object and one with a single artifact at the top
 * level. Lookups go through artifact_for with a fixed pair of keys, so the outcome does not depend
 * on the machine running the tests.
 */
#include "mirl/updater/feed.hpp"

#include <gtest/gtest.h>

namespace mirl::updater {
namespace {

// Same form and order as platform_keys gives for an x86_64 Linux build.
const std::vector<std::string> kKeys{"linux-x86_64-app", "linux-x86_64"};

TEST(Feed, LooksUpThePlatformKeysInOrder) {
  const auto feed = Feed::parse(R"({
    "version": "0.3.0", "notes": "n", "pub_date": "2026-01-01T00:00:00Z",
    "platforms": {
      "darwin-x86_64": {"url": "https://s.test/mac", "signature": "m"},
      "linux-x86_64": {"url": "https://s.test/linux", "signature": "l"},
      "linux-x86_64-app": {"url": "https://s.test/linux-app"}
    }})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->version_text, "0.3.0");
  // The first key lacks a signature, so the second one answers.
  EXPECT_EQ(feed->artifact_for(kKeys)->url, "https://s.test/linux");

  // Now both entries are complete, so the first key wins although its entry stands second in the
  // JSON.
  const auto both = Feed::parse(R"({"version": "0.3.0", "platforms": {
      "linux-x86_64": {"url": "https://s.test/linux", "signature": "l"},
      "linux-x86_64-app": {"url": "https://s.test/app", "signature": "a"}}})");
  EXPECT_EQ(both->artifact_for(kKeys)->signature, "a");
}

TEST(Feed, NamesTheKeysTriedWhenThePlatformIsMissing) {
  // The Linux entry has a signature but no url, so it counts as absent, and the error lists both
  // keys in the order tried.
  const auto feed = Feed::parse(R"({"version": "0.3.0", "platforms": {
      "darwin-x86_64": {"url": "https://s.test/mac", "signature": "m"},
      "linux-x86_64": {"signature": "no url"}}})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->artifact_for(kKeys).error(),
            (Error{Error::Kind::PlatformMissing,
                   "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` "
                   "were found in the response `platforms` object"}));
}

TEST(Feed, SinglePlatformFeedServesItsOwnArtifact) {
  // No platform is named here, yet the lookup with platform keys still finds the artifact. The
  // version also shows that a release candidate sorts below its release.
  const auto feed =
      Feed::parse(R"({"version": "1.0.0-rc.1", "url": "https://s.test/u", "signature": "s"})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->artifact_for(kKeys)->url, "https://s.test/u");
  EXPECT_LT(feed->version, *SemVer::parse("1.0.0"));
}

TEST(Feed, RefusesBodiesOfAnotherForm) {
  // Each body gets one step further than the kind before it: JSON syntax, object, version text,
  // version form, then artifacts. A version given as the number 3 is treated like a missing one.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "The update feed is not valid JSON: "},
      {"{\"version\": ", "The update feed is not valid JSON: "},
      {"[]", "The update feed is not a JSON object"},
      {R"({"platforms": {}})", "The update feed has no `version` text"},
      {R"({"version": 3, "platforms": {}})", "The update feed has no `version` text"},
      {R"({"version": "v0.3", "platforms": {}})",
       "The update feed's `version` is not a semantic version: v0.3"},
      {R"({"version": "0.3.0", "platforms": []})",
       "The update feed's `platforms` is not a JSON object"},
      {R"({"version": "0.3.0", "url": "https://s.test/u"})",
       "The update feed has neither `platforms` nor `url` and `signature`"},
  };
  for (const auto& [body, text] : cases) {
    const auto feed = Feed::parse(body);
    // Must stop the test on a parsed feed, because the lines below read its error.
    ASSERT_FALSE(feed) << body;
    EXPECT_EQ(feed.error().kind, Error::Kind::Feed);
    // Only the start is compared, since the JSON syntax messages end in a detail that the table
    // leaves open.
    EXPECT_TRUE(feed.error().message.starts_with(text)) << body << ": " << feed.error().message;
  }
}

}  // namespace
}  // namespace mirl::updater
