/*
 * Describes the build as a target taken from the compiler's platform macros, then turns a target
 * into what a request needs: the keys to look up in a feed and an endpoint address with its
 * placeholders filled. Checking an endpoint is independent of filling it, since only the text
 * before the first colon is examined.
 */
#include "mirl/updater/target.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace mirl::updater {
namespace {

constexpr std::string_view kBundleType = "app";

#if defined(__linux__)
constexpr std::string_view kOs = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOs = "darwin";
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
// The macros describe the build and not the machine, so an i686 build on an x86_64 kernel still
// asks for i686 updates.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i686";
#elif defined(__arm__)
constexpr std::string_view kArch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#else
#error "unsupported processor"
#endif

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains `from` is not
  // expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Target host_target(std::string current_version) {
  return {std::string(kOs), std::string(kArch), std::string(kBundleType),
          std::move(current_version)};
}

std::vector<std::string> platform_keys(const Target& target) {
  // From specific to general, such as `linux-x86_64-app` before `linux-x86_64`: the order is the
  // order of preference.
  return {target.os + "-" + target.arch + "-" + target.bundle_type, target.os + "-" + target.arch};
}

std::string fill_placeholders(std::string_view endpoint, const Target& target) {
  const std::array<std::pair<std::string_view, const std::string*>, 4> values{{
      {"target", &target.os},
      {"arch", &target.arch},
      {"current_version", &target.current_version},
      {"bundle_type", &target.bundle_type},
  }};
  std::string url(endpoint);
  for (const auto& [name, value] : values) {
    // Names outside the table stay in the address as they are.
    replace_all(url, "{{" + std::string(name) + "}}", *value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", *value);
  }
  return url;
}

Result<void> check_endpoint(std::string_view endpoint) {
  const auto colon = endpoint.find(':');
  // Without a colon the scheme is empty, so `https//host` is refused below.
  std::string scheme(endpoint.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (scheme != "https") {
    return std::unexpected(
        Error{Error::Kind::InsecureEndpoint,
              "The configured updater endpoint must use a secure protocol like `https`."});
  }
  return {};
}

}  // namespace mirl::updater
