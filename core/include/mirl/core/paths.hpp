#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "mirl/core/error.hpp"

namespace mirl::core {

// The kind of a plug-in bundle.
enum class Format : std::uint8_t { Vst3 = 0, Au = 1 };

// Where a plug-in folder lies.
enum class Scope : std::uint8_t { User = 0, System = 1, Custom = 2 };

// JSON word ("vst3", "au"), bundle extension ("vst3", "component") and folder under a
// plug-in root ("VST3", "Components").
std::string_view json_word(Format format);
std::string_view extension(Format format);
std::string_view folder_name(Format format);
// JSON word: "user", "system", "custom".
std::string_view json_word(Scope scope);

// One pair of plug-in folders. Paths compare by components, so "a//b/", "a/./b" and "a/b"
// are the same folder.
struct Location {
  std::filesystem::path vst3;
  std::optional<std::filesystem::path> au;
  bool legacy = false;
  Scope scope = Scope::User;

  // root/VST3 and root/Components.
  static Location under(Scope scope, const std::filesystem::path& root, bool legacy);
  // The folder as given, VST3 bundles only, never legacy.
  static Location vst3_only(Scope scope, const std::filesystem::path& folder);

  bool operator==(const Location& other) const;
};

}  // namespace mirl::core
