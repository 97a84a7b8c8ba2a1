// Prints, as a JSON array, every French message of the native side that the page's
// translation table knows, so a page test can check the two sides agree byte for byte.
// Messages that carry a payload are printed with sample payloads.

#include "mirl/app/checkout.hpp"
#include "mirl/app/install.hpp"
#include "mirl/app/products.hpp"
#include "mirl/core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using mirl::core::Error;

constexpr Error::Kind kAllKinds[] = {
    Error::Kind::Io, Error::Kind::Zip, Error::Kind::Checksum, Error::Kind::NoPlugin,
    Error::Kind::RefusedPath,
};

// Sample errors of one kind. An input/output error shows the system's or the raiser's
// own text, which the page leaves as it is, so it has none. The switch has no default
// on purpose: a new kind must be decided on here.
std::vector<Error> samples(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Io:
      return {};
    case Error::Kind::Zip:
      return {Error::zip("Not a zip archive"), Error::zip("Unexpected end of archive")};
    case Error::Kind::Checksum:
      return {Error::checksum()};
    case Error::Kind::NoPlugin:
      return {Error::no_plugin()};
    case Error::Kind::RefusedPath:
      return {Error::refused_path("../evil.txt"),
              Error::refused_path("Foo.vst3/Contents/link -> ../../../x")};
  }
  return {};
}

// Refused downloads: a status with its reason phrase, and one without a standard phrase.
constexpr std::uint16_t kRefusedStatuses[] = {403, 404, 410, 599};

}  // namespace

int main() {
  auto messages = nlohmann::json::array();
  for (const auto kind : kAllKinds) {
    for (const auto& error : samples(kind)) {
      messages.push_back(error.message());
    }
  }
  // The application's own messages.
  for (const std::string_view message : {mirl::app::kUnexpectedPluginName, mirl::app::kRemovalCancelled,
                                         mirl::app::kInstallRunningText, mirl::app::kQuittingText}) {
    messages.push_back(std::string(message));
  }
  for (const auto status : kRefusedStatuses) {
    messages.push_back(mirl::app::download_refused_text(status));
  }
  // The checkout window's refusals; a window that cannot be built carries the shell's text.
  namespace checkout = mirl::app::checkout;
  for (const std::string_view message : {checkout::kInvalidAddress, checkout::kUnknownPage}) {
    messages.push_back(std::string(message));
  }
  messages.push_back(std::string(checkout::kWindowFailedPrefix) + "no display).");
  const std::string out = messages.dump(2) + "\n";
  return std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
