// Fuzz entry point: up to three version texts (one a line), read in both orders the
// application has: the release order of the core (bundles, external applications) and the
// semantic versions of the update feed. Reading never throws; each order is antisymmetric
// and transitive on the texts that read.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "mirl/core/version.hpp"
#include "mirl/updater/version.hpp"

namespace {

using mirl::fuzz::check;

std::strong_ordering reverse(std::strong_ordering order) { return 0 <=> order; }

template <class V, class Compare>
void check_order(const std::vector<V>& values, Compare compare, const std::string& name) {
  for (const auto& a : values) {
    check(compare(a, a) == 0, name + ": a version differs from itself");
    for (const auto& b : values) {
      const auto ab = compare(a, b);
      check(ab == reverse(compare(b, a)), name + ": not antisymmetric");
      for (const auto& c : values) {
        const auto bc = compare(b, c);
        const auto ac = compare(a, c);
        if (ab <= 0 && bc <= 0) check(ac <= 0, name + ": not transitive");
        if (ab == 0) check(ac == bc, name + ": equal versions order apart");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = mirl::fuzz::parts(mirl::fuzz::bytes(data, size), "\n", 3);
  std::vector<mirl::core::Version> releases;
  std::vector<mirl::updater::SemVer> semvers;
  for (const auto text : texts) {
    if (auto version = mirl::core::Version::parse(text)) releases.push_back(std::move(*version));
    if (auto version = mirl::updater::SemVer::parse(text)) semvers.push_back(std::move(*version));
  }
  check_order(releases, [](const auto& a, const auto& b) { return mirl::core::cmp(a, b); },
              "release order");
  check_order(semvers, [](const auto& a, const auto& b) { return a <=> b; }, "feed order");
  // The identifiers of a pre-release, alone.
  for (const auto& version : releases) {
    if (version.pre) (void)mirl::core::split_ident(*version.pre);
  }
  return 0;
}
