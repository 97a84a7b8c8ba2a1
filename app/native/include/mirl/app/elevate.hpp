#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::app {

// The command-line switch of the privileged helper mode (argument 1, compared exactly).
inline constexpr std::string_view kElevatedSwitch = "--kestrune-elevated";

// The privileged helper mode: when argument 1 is the switch, performs the one operation the
// arguments name ("place" staging vst3 version result, or "remove" vst3 name result), writes
// the result file (empty on success, the failure text otherwise) and answers the exit status
// (0 or 1). Answers none when this is not the helper mode. Touches nothing of the desktop.
// With the switch alone no result file is written.
std::optional<int> elevated_main(const std::vector<std::string>& args);
// The same, on the process's own arguments (read byte for byte).
std::optional<int> elevated_main();

// The answer of a privileged placement or removal, which this system cannot make.
inline constexpr std::string_view kWindowsOnlyText =
    "Autorisation administrateur : uniquement sous Windows.";

// Ask the privileged helper to place the bundles of `staging` into `vst3`, or to remove the
// product `name` from it. On this system they start nothing and always fail with
// kWindowsOnlyText.
std::expected<void, std::string> request_elevated_placement(const std::filesystem::path& staging,
                                                            const std::filesystem::path& vst3,
                                                            const std::optional<std::string>& version,
                                                            const std::filesystem::path& downloads);
std::expected<void, std::string> request_elevated_removal(const std::filesystem::path& vst3, std::string_view name,
                                                          const std::filesystem::path& downloads);

}  // namespace mirl::app
