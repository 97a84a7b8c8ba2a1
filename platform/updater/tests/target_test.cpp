/*
 * Covers the host's target, the filling of endpoint placeholders and the scheme check. Filling is
 * tested with a hand-made target, so its expected addresses hold on any processor; only the first
 * test depends on the build.
 */
#include "mirl/updater/target.hpp"

#include <gtest/gtest.h>

namespace mirl::updater {
namespace {

TEST(Target, HostIsTheLinuxBuildOfThisProcessor) {
  const auto target = host_target("0.2.46");
  // Holds for Linux builds only. The processor is pinned just for x86_64, and elsewhere the keys
  // are compared with whatever was reported.
  EXPECT_EQ(target.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(target.arch, "x86_64");
#endif
  EXPECT_EQ(target.bundle_type, "app");
  EXPECT_EQ(platform_keys(target),
            (std::vector<std::string>{"linux-" + target.arch + "-app", "linux-" + target.arch}));
}

TEST(Target, FillsPlaceholdersPlainAndPercentEncoded) {
  const Target target{"linux", "x86_64", "app", "0.2.46"};
  // The repeated `{{arch}}` shows that each occurrence is filled, and the last case that unknown
  // names and single braces pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://s.test/mirl/update-{{target}}.json", "https://s.test/mirl/update-linux.json"},
      {"https://s.test/mirl/update-%7B%7Btarget%7D%7D.json",
       "https://s.test/mirl/update-linux.json"},
      {"https://s.test/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}&again={{arch}}",
       "https://s.test/linux/x86_64/0.2.46?k=app&again=x86_64"},
      {"https://s.test/%7B%7Barch%7D%7D-%7B%7Bcurrent_version%7D%7D-%7B%7Bbundle_type%7D%7D",
       "https://s.test/x86_64-0.2.46-app"},
      {"https://s.test/{{unknown}}/{target}", "https://s.test/{{unknown}}/{target}"},
  };
  for (const auto& [endpoint, expected] : cases) {
    EXPECT_EQ(fill_placeholders(endpoint, target), expected) << endpoint;
  }
}

TEST(Target, OnlyHttpsEndpointsAreAccepted) {
  EXPECT_TRUE(check_endpoint("https://s.test/mirl/update-{{target}}.json"));
  // The scheme is compared without regard to case.
  EXPECT_TRUE(check_endpoint("HTTPS://s.test/"));
  // `s.test/update.json`, the empty text and `https//s.test/` have no colon and thus no scheme;
  // `httpss` shows that a matching beginning is not enough.
  for (const char* bad : {"http://s.test/update.json", "ftp://s.test/", "s.test/update.json", "",
                          "https//s.test/", "httpss://s.test/"}) {
    EXPECT_EQ(check_endpoint(bad).error(),
              (Error{Error::Kind::InsecureEndpoint,
                     "The configured updater endpoint must use a secure protocol like `https`."}))
        << bad;
  }
}

}  // namespace
}  // namespace mirl::updater
