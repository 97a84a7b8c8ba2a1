#pragma once

// The plug-in product commands: installed state, install folders, removal of a product and
// of its old machine-wide copies, and the choice of a VST3 folder.

#include <string_view>

#include <asio/awaitable.hpp>

#include "mirl/app/call.hpp"
#include "mirl/app/err.hpp"
#include "mirl/app/records.hpp"
#include "mirl/core/paths.hpp"

namespace mirl::app {

inline constexpr std::string_view kUnexpectedPluginName = "Nom de plugin inattendu.";
inline constexpr std::string_view kRemovalCancelled = "Suppression annulée.";

// Not empty, and only ASCII letters, ASCII digits, spaces and "-": the names whose old
// machine-wide copies may be removed with administrator rights.
bool valid_legacy_name(std::string_view name);

// The page's form of a location: platform "macos", its folders, custom for a Custom scope.
InstallLocation install_location_of(const core::Location& location);

Outcome scan_installed_command(CommandCall& call);
Outcome install_location_command(CommandCall& call);
Outcome uninstall_product_command(CommandCall& call);
// Holds the dispatcher while the administrator prompt is open.
Outcome remove_legacy_copy_command(CommandCall& call);
// Opens the shell's folder picker on the main thread and waits for its answer.
asio::awaitable<Outcome> choose_vst3_folder_command(CommandCall& call);

}  // namespace mirl::app
