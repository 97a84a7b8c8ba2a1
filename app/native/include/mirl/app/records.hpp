#pragma once

// The records that cross the channel between the page and the native side, with their
// readers (records from the page) and their compact JSON writers (records to the page).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/app/arguments.hpp"
#include "mirl/app/installed.hpp"

namespace mirl::app {

// ---- Read from the page

// The `args` of `install_release`.
struct InstallArgs {
  std::string product_id;
  std::string name;
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> version;
  std::optional<std::string> kind;

  // Exactly "installer" selects the installer-package path.
  bool is_installer() const { return kind == "installer"; }
  bool operator==(const InstallArgs&) const = default;
};

// An element of the `products` of `scan_installed`.
struct ProductRef {
  std::string id;
  std::string name;
  bool operator==(const ProductRef&) const = default;
};

// An element of the `items` of `detect_external`.
struct ExternalRef {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> latest_url;
  std::optional<std::string> win_uninstall_key;
  std::optional<std::string> bundle_id;
  bool operator==(const ExternalRef&) const = default;
};

Read<InstallArgs> read_install_args(const Record& record);
Read<ProductRef> read_product_ref(const Record& record);
Read<ExternalRef> read_external_ref(const Record& record);

// ---- Written to the page

struct ExternalState {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> latest;
};

struct InstallLocation {
  std::string platform = "macos";
  std::filesystem::path vst3;
  std::optional<std::filesystem::path> au;
  bool custom = false;
};

enum class Phase : std::uint8_t { Download, Install, Done };
std::string_view phase_word(Phase phase);

// The payload of "install-progress".
struct Progress {
  std::string product_id;
  Phase phase = Phase::Download;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// The payload of "mirl-update-progress"; `total` is none when the update announced no length.
struct UpdateProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};

Json to_json(const ExternalState& state);
// Folder paths that are not UTF-8 are written with U+FFFD in place of the bad bytes.
Json to_json(const InstallLocation& location);
Json to_json(const Progress& progress);
Json to_json(const UpdateProgress& progress);

// The answer maps of `scan_installed` and `detect_external`: one member per id; of two
// entries with one id, the later one stays.
Json answer_map(const std::vector<std::pair<std::string, LocalState>>& entries);
Json answer_map(const std::vector<std::pair<std::string, ExternalState>>& entries);

// The text, or null when there is none.
Json nullable(const std::optional<std::string>& text);

// Compact JSON text (no blanks, no line breaks); bytes that are not UTF-8 become U+FFFD.
std::string compact(const Json& value);
// A text as a JSON string: the only way remote texts reach the page.
std::string json_text(std::string_view text);

}  // namespace mirl::app
