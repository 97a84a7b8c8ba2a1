#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
// are the same folder; ".." is kept as a component ("a/b/.." is not "a"), and so is a
// leading "." of a relative path ("./a" is not "a").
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

// True when the two paths have the same components (see Location).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Every function below reads the environment anew on each call and keeps no state.

// $HOME; when unset, $USERPROFILE; when neither is set, "." (relative). A set value is
// taken as it is, also when empty.
std::filesystem::path home_dir();
// "/Library/Audio/Plug-Ins" for System; home + "Library/Audio/Plug-Ins" otherwise.
std::filesystem::path plugins_root(Scope scope);
// home + "Library/Application Support/Kestrune Audio".
std::filesystem::path kestrune_support_dir();
// The support folder + "Mirl".
std::filesystem::path app_support_dir();
// The application folder + "settings.json".
std::filesystem::path settings_file();
// folder + ".kestrune-mirl-probe-<pid>".
std::filesystem::path probe_file(const std::filesystem::path& folder);

// The per-user location (VST3 and Components, not legacy): where every install writes.
Location install_target();
// The per-user location, then the machine-wide one (legacy), whether or not they exist.
std::array<Location, 2> scan_locations();

// Stores the chosen VST3 folder as "vst3_dir" in the settings file, or removes that key
// when `folder` is empty. Other keys stay. An unreadable or malformed file is replaced.
// Fails with Io when the folder of the file cannot be made or the file cannot be written.
Result<void> set_custom_vst3_dir(const std::optional<std::filesystem::path>& folder);
// The settings file's text that set_custom_vst3_dir writes, from the file's current text
// (none when it cannot be read). Never fails.
std::string settings_with_vst3_dir(const std::optional<std::string>& current,
                                   const std::optional<std::filesystem::path>& folder);

// Makes the folder (with missing parents) and writes and removes a probe file in it.
// False on any failure; a folder that was made stays.
bool writable(const std::filesystem::path& folder);

// Test seam: replaces the machine-wide plug-in root "/Library/Audio/Plug-Ins" for the
// whole process, so tests never touch /Library; std::nullopt restores it. Only tests call
// this; nothing reads it from the environment.
void set_system_plugins_root_for_testing(std::optional<std::filesystem::path> root);

}  // namespace mirl::core
