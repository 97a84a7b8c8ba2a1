// Fuzz entry point: the bytes as the body of the update feed. Reading never throws; a feed
// that reads has a semantic version equal to its own text, and the artifact chosen for a
// platform is one the feed holds.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "mirl/updater/feed.hpp"

namespace {

using mirl::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto feed = mirl::updater::Feed::parse(mirl::fuzz::bytes(data, size));
  if (!feed) {
    check(!feed.error().message.empty(), "a refusal without a text");
    return 0;
  }
  check(mirl::updater::SemVer::parse(feed->version_text) == feed->version,
        "the version differs from its text");
  check(!feed->single || feed->platforms.empty(), "a feed read in both forms");
  const std::vector<std::string> keys{"darwin-aarch64", "darwin-x86_64", "linux-x86_64"};
  const auto artifact = feed->artifact_for(keys);
  if (feed->single) {
    check(artifact && artifact->url == feed->single->url, "the single artifact is not chosen");
  } else if (artifact) {
    bool held = false;
    for (const auto& key : keys) {
      const auto it = feed->platforms.find(key);
      if (it != feed->platforms.end()) {
        held = it->second.url == artifact->url && it->second.signature == artifact->signature;
        break;
      }
    }
    check(held, "the artifact is not the first key's");
  }
  return 0;
}
