#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// For tests only: lets the client reach named hosts on a loopback server and trust a
// certificate authority made for the test. The application never calls this.

namespace mirl::http::testing {

struct Hooks {
  // curl's connect-to entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", e.g.
  // "versions.example::127.0.0.1:8443" sends every port of versions.example to
  // 127.0.0.1:8443 (the certificate is still checked against versions.example).
  std::vector<std::string> connect_to;
  // Certificate authorities to trust in place of the system's.
  std::optional<std::filesystem::path> ca_file;
};

// Installs hooks for every later call in this process, until the guard is destroyed.
class ScopedHooks {
 public:
  explicit ScopedHooks(Hooks hooks);
  ~ScopedHooks();
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;
};

}  // namespace mirl::http::testing
