// Fuzz entry point: the bytes as the settings file of the plug-in folders, updated as the
// application updates it. The first byte chooses between storing a folder and removing it;
// the rest is the file's current text. The new text is JSON: an object (or, when removing,
// the old value that is no object); the folder is stored (or gone) and, when the old text
// was a JSON object, its other members stay.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/text/text.hpp"

namespace {

using mirl::fuzz::check;

// How deep arrays and objects nest in the value (0 for a scalar).
std::size_t depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, level + 1);
    for (const auto& child : *node) stack.emplace_back(&child, level + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool store = (data[0] & 1) != 0;
  const std::string current(mirl::fuzz::bytes(data + 1, size - 1));
  const std::optional<std::filesystem::path> folder =
      store ? std::optional<std::filesystem::path>("/Volumes/Audio \xC3\xA9/VST3")
            : std::nullopt;

  const std::string text = mirl::core::settings_with_vst3_dir(current, folder);
  const auto written = nlohmann::json::parse(text, nullptr, false);
  check(!written.is_discarded(), "the new settings are not JSON: " + text);
  // Bytes that are not UTF-8, and a NUL byte (which JSON never holds raw), make the file
  // malformed.
  const auto old = mirl::text::is_valid_utf8(current) && current.find('\0') == std::string::npos
                       ? nlohmann::json::parse(current, nullptr, false)
                       : nlohmann::json(nlohmann::json::value_t::discarded);
  // Without a folder, a value other than an object stays as it is.
  check(written.is_object() || (!store && !old.is_discarded() && written == old),
        "the new settings are neither an object nor the old value");
  if (store) {
    check(written.value("vst3_dir", "") == "/Volumes/Audio \xC3\xA9/VST3", "the folder is lost");
  } else {
    check(!written.is_object() || !written.contains("vst3_dir"), "the folder stays");
  }
  // A file nested deeper than the writer goes is replaced as a malformed one.
  if (!old.is_discarded() && old.is_object() && depth(old) <= 512) {
    for (const auto& [key, value] : old.items()) {
      if (key == "vst3_dir") continue;
      check(written.contains(key) && written[key] == value, "the member " + key + " is lost");
    }
  }
  // Written once more, the file stays as it is.
  check(mirl::core::settings_with_vst3_dir(text, folder) == text, "a second write changes it");
  return 0;
}
