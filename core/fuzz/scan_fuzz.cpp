// Fuzz entry point: a bundle built from the bytes, scanned as the application scans the
// plug-in folders. The input is the Info.plist, then (after a line "--mirl--") the text of
// the version file. The same bundle lies in the per-user VST3 and Audio Unit folders and in
// the machine-wide VST3 folder. The versions read are those the two files give, and the
// scan's answer is JSON that reads back.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "work_folder.hpp"
#include "mirl/core/plist.hpp"
#include "mirl/core/scan.hpp"
#include "mirl/text/text.hpp"

namespace fs = std::filesystem;

namespace {

using mirl::fuzz::check;

const fs::path& work_root() { return mirl::fuzz::work_folder("scan-fuzz"); }

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the two files give: the plist's version string, else the trimmed version text.
std::optional<std::string> expected_version(std::string_view plist, std::string_view marker) {
  if (const auto members = mirl::core::plist_strings(plist)) {
    if (const auto it = members->find("CFBundleShortVersionString"); it != members->end()) {
      return it->second;
    }
  }
  if (!mirl::text::is_valid_utf8(marker)) return std::nullopt;
  const std::string_view trimmed = mirl::text::trim_white_space(marker);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = mirl::fuzz::parts(mirl::fuzz::bytes(data, size), "\n--mirl--\n", 2);
  const fs::path& root = work_root();
  std::error_code ec;
  fs::remove_all(root / "user", ec);
  fs::remove_all(root / "system", ec);
  const std::vector<mirl::core::Location> locations{
      mirl::core::Location::under(mirl::core::Scope::User, root / "user", false),
      mirl::core::Location::under(mirl::core::Scope::System, root / "system", true)};
  const std::vector<fs::path> bundles{locations[0].vst3 / "Fuzz.vst3",
                                      *locations[0].au / "Fuzz.component",
                                      locations[1].vst3 / "Fuzz.vst3"};
  for (const auto& bundle : bundles) {
    write(bundle / "Contents/Info.plist", parts[0]);
    write(bundle / "Contents/kestrune-mirl-version.txt", parts[1]);
  }

  const auto expected = expected_version(parts[0], parts[1]);
  const auto product = mirl::core::scan_product_in(locations, "Fuzz");
  check(product.bundles.size() == bundles.size(), "the scan misses a bundle");
  check(product.has_legacy_system_copy, "the machine-wide copy is not seen");
  check(product.version == expected, "the product's version is not the bundles' one");
  for (const auto& bundle : product.bundles) {
    check(bundle.version == expected, "a bundle's version is not its files' one");
  }
  std::optional<std::string> identifier;
  if (const auto members = mirl::core::plist_strings(parts[0])) {
    if (const auto it = members->find("CFBundleIdentifier"); it != members->end()) {
      identifier = it->second;
    }
  }
  check(mirl::core::bundle_identifier(bundles[0]) == identifier, "the identifier differs");

  return 0;
}
