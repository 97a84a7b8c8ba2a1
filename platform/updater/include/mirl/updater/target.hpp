#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mirl/updater/error.hpp"

// What the update service says about the running system: the values that fill an
// endpoint's placeholders and the platform keys looked up in a feed.

namespace mirl::updater {

struct Target {
  std::string os;               // "linux"
  std::string arch;             // "x86_64", "aarch64", ...
  std::string bundle_type;      // the package kind: "app"
  std::string current_version;  // the running version
};

// The system this program was built for, with the given running version.
Target host_target(std::string current_version);

// The keys looked up in a feed's `platforms`, in order: "os-arch-kind", then "os-arch".
std::vector<std::string> platform_keys(const Target& target);

// Fills "{{target}}", "{{arch}}", "{{current_version}}" and "{{bundle_type}}", plain and
// percent-encoded ("%7B%7Btarget%7D%7D"), everywhere in the address.
std::string fill_placeholders(std::string_view endpoint, const Target& target);

// Succeeds when the address's scheme is https (in any letter case); otherwise an
// InsecureEndpoint error with the fixed text.
Result<void> check_endpoint(std::string_view endpoint);

}  // namespace mirl::updater
