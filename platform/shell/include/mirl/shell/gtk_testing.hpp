#pragma once

#include <filesystem>
#include <string>
#include <vector>

// For tests and the demo build only: lets the web views of the GTK shell (the main window's
// page and its requests, the windows made by App::create_window and their pop-ups) reach a
// loopback HTTPS server whose certificate the test or demo made. The release application never
// calls this; without it every web view accepts only certificates that the system trusts.

namespace mirl::shell::gtk_testing {

struct RemoteTrust {
  // PEM file of the certificate the test's server presents.
  std::filesystem::path certificate;
  // The hosts it is accepted for in the remote windows, as they appear in the addresses
  // ("127.0.0.11").
  std::vector<std::string> hosts;
  // The hosts it is accepted for in the application's own page and its requests (a backend
  // served with that certificate); none by default.
  std::vector<std::string> page_hosts = {};
};

// Accepts that one certificate for its hosts in every remote window built later in this
// process, and for its page hosts in the application's page when it starts later, until the
// guard is destroyed. A certificate that cannot be read makes those fail to build (the page
// reads it only when it has page hosts).
class ScopedRemoteTrust {
 public:
  explicit ScopedRemoteTrust(RemoteTrust trust);
  ~ScopedRemoteTrust();
  ScopedRemoteTrust(const ScopedRemoteTrust&) = delete;
  ScopedRemoteTrust& operator=(const ScopedRemoteTrust&) = delete;
};

}  // namespace mirl::shell::gtk_testing
