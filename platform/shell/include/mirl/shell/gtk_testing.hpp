#pragma once

#include <filesystem>
#include <string>
#include <vector>

// For tests only: lets the remote windows of the GTK shell (the windows made by
// App::create_window and their pop-ups) show pages of a loopback HTTPS server whose
// certificate the test made. The application never calls this; without it the remote windows
// accept only certificates that the system trusts.

namespace mirl::shell::gtk_testing {

struct RemoteTrust {
  // PEM file of the certificate the test's server presents.
  std::filesystem::path certificate;
  // The hosts it is accepted for, as they appear in the addresses ("127.0.0.11").
  std::vector<std::string> hosts;
};

// Accepts that one certificate for those hosts in every remote window built later in this
// process, until the guard is destroyed. A certificate that cannot be read makes those
// windows fail to build.
class ScopedRemoteTrust {
 public:
  explicit ScopedRemoteTrust(RemoteTrust trust);
  ~ScopedRemoteTrust();
  ScopedRemoteTrust(const ScopedRemoteTrust&) = delete;
  ScopedRemoteTrust& operator=(const ScopedRemoteTrust&) = delete;
};

}  // namespace mirl::shell::gtk_testing
