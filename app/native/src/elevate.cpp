#include "mirl/app/elevate.hpp"

#include "mirl/core/install/placement.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/app/process.hpp"
#include "mirl/io/file.hpp"

namespace mirl::app {
namespace {

constexpr std::string_view kInvalidArguments = "Arguments invalides.";

// A link at the result file's name is not followed: the helper may run with more rights than
// whoever named the file, and must not write where a link leads.
// Every failure is ignored: the caller reads a missing or short file as a failure.
void write_result(const std::filesystem::path& file, std::string_view text) {
  (void)io::write_file(file, text, 0644, /*no_follow=*/true);
}

}  // namespace

std::optional<int> elevated_main(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != kElevatedSwitch) return std::nullopt;
  // The switch alone: the last argument would be the switch itself, so no file is written.
  if (args.size() < 3) return 1;
  const std::filesystem::path result_file = args.back();

  std::string failure;
  if (args[2] == "place" && args.size() == 7) {
    const auto location = core::Location::vst3_only(core::Scope::System, args[4]);
    if (auto placed = core::install::place_bundles(args[3], location); !placed) {
      failure = placed.error().message();
    }
  } else if (args[2] == "remove" && args.size() == 6) {
    const auto location = core::Location::vst3_only(core::Scope::System, args[3]);
    if (auto removed = core::install::uninstall(location, args[4]); !removed) {
      failure = removed.error().message();
    }
  } else {
    failure = kInvalidArguments;
  }
  write_result(result_file, failure);
  return failure.empty() ? 0 : 1;
}

std::optional<int> elevated_main() { return elevated_main(process_arguments()); }

std::expected<void, std::string> request_elevated_placement(const std::filesystem::path&,
                                                            const std::filesystem::path&,
                                                            const std::optional<std::string>&,
                                                            const std::filesystem::path&) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

std::expected<void, std::string> request_elevated_removal(const std::filesystem::path&, std::string_view,
                                                          const std::filesystem::path&) {
  return std::unexpected(std::string(kWindowsOnlyText));
}

}  // namespace mirl::app
