// Fuzz entry point: the bytes as a body the application fetches from a site: the
// latest-release manifest (answered to the page as compact JSON) and the version answer of
// an external application (JSON or appcast). Nothing throws; what reaches the page is UTF-8.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "mirl/app/external.hpp"
#include "mirl/app/records.hpp"
#include "mirl/app/update.hpp"
#include "mirl/text/text.hpp"

namespace {

using mirl::fuzz::check;
namespace app = mirl::app;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = mirl::fuzz::bytes(data, size);

  const auto manifest = app::latest_manifest_answer(body);
  if (manifest) {
    check(mirl::text::is_valid_utf8(*manifest), "a manifest answer that is not UTF-8");
    check(!nlohmann::json::parse(*manifest, nullptr, false).is_discarded(),
          "a manifest answer that is not JSON");
  } else {
    check(!manifest.error().empty(), "a manifest refusal without a text");
  }

  const auto version = app::parse_version_answer(body);
  if (version) {
    check(mirl::text::is_valid_utf8(*version), "a version that is not UTF-8");
    const app::ExternalState state{true, std::nullopt, version};
    const std::string written = app::compact(app::to_json(state));
    check(!nlohmann::json::parse(written, nullptr, false).is_discarded(),
          "the answer to the page is not JSON");
  }
  return 0;
}
