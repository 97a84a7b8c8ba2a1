// The application as the restart window test runs it: the real start-up, shell and commands,
// with two test settings taken from the environment. Built for the tests only, never
// installed: the shipped executable (src/main.cpp) has no such hook.
//
//   MIRL_TEST_CA_FILE        the certificate authority of the test's loopback HTTPS server,
//                            trusted in place of the system's
//   MIRL_TEST_UPDATER_KEY    the updater's public key (Base64 of a minisign public-key file
//                            made by the test), in place of the compiled-in one

#include <cstdlib>
#include <iostream>
#include <string>

#include "mirl/app/services.hpp"
#include "mirl/app/startup.hpp"
#include "mirl/http/testing.hpp"

int main() {
  const char* ca_file = std::getenv("MIRL_TEST_CA_FILE");
  const char* key = std::getenv("MIRL_TEST_UPDATER_KEY");
  if (ca_file == nullptr || key == nullptr) {
    std::cerr << "MIRL_TEST_CA_FILE and MIRL_TEST_UPDATER_KEY must be set\n";
    return 2;
  }
  // Lives until the process ends or execs: run() does not come back.
  static const mirl::http::testing::ScopedHooks hooks(mirl::http::testing::Hooks{{}, ca_file});
  mirl::app::Services services = mirl::app::process_services();
  services.settings.updater_public_key = key;
  mirl::app::run(std::move(services));
}
