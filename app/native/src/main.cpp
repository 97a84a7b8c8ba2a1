// The application's entry point. The demo build also makes this program a second time with
// MIRL_REPORTED_VERSION defined (kestrune-mirl-next): that build reports this version in place
// of the project's, the newer build the demo's update serves.
#include "mirl/app/elevate.hpp"
#include "mirl/app/startup.hpp"

#ifdef MIRL_LOCAL_PAYMENT_TLS
#include <filesystem>
#include <string>
#include <vector>

#include "mirl/app/services.hpp"
#include "mirl/http/testing.hpp"
#include "mirl/shell/gtk_testing.hpp"
#include "mirl/url/url.hpp"

namespace {

// Demo and test builds only (the release build has no such code): the page (its backend and
// images), the checkout window and the billing request trust the demo's certificate, which
// the local payment pages and billing service (tools/payment-standin) and the demo's backend
// stand-in serve, made at their first run in this folder, for the hosts of the build's
// settings. Without those files nothing is trusted beyond the system's.
void trust_local_payment() {
  const std::filesystem::path folder = MIRL_LOCAL_PAYMENT_TLS;
  const std::filesystem::path certificate = folder / "server.pem";
  const std::filesystem::path authority = folder / "ca.pem";
  std::error_code error;
  if (!std::filesystem::is_regular_file(certificate, error) || !std::filesystem::is_regular_file(authority, error)) {
    return;
  }
  const mirl::app::Settings settings = mirl::app::process_services().settings;
  std::vector<std::string> hosts(settings.payment_hosts.begin(), settings.payment_hosts.end());
  for (const std::string& address : {settings.billing_url, settings.backend_url}) {
    if (const auto url = mirl::url::parse(address); url && url->protocol() == "https:") hosts.push_back(url->hostname());
  }
  // Both live until the process ends: run() does not come back.
  static const mirl::shell::gtk_testing::ScopedRemoteTrust windows({certificate, hosts});
  static const mirl::http::testing::ScopedHooks requests(mirl::http::testing::Hooks{{}, authority});
}

}  // namespace
#endif

#ifdef MIRL_DEMO_MACOS_TOOLS
#include <filesystem>
#include <system_error>

#include "mirl/app/services.hpp"

namespace {

// Demo build only (the release and test builds have no such code): the macOS tools are run
// from the stand-ins the build wrote into this folder, when they are there.
mirl::app::Services demo_services() {
  mirl::app::Services services = mirl::app::process_services();
  const std::filesystem::path folder = MIRL_DEMO_MACOS_TOOLS;
  std::error_code error;
  if (std::filesystem::is_regular_file(folder / "config.json", error)) {
    services.system = mirl::app::system_with_tools(
        {folder / "pkgutil", folder / "osascript", folder / "killall", folder / "open"});
  }
  return services;
}

}  // namespace
#endif

#ifdef MIRL_REPORTED_VERSION
namespace {

// The services of this build: the demo's stand-ins of the macOS tools where it has them.
mirl::app::Services build_services() {
#ifdef MIRL_DEMO_MACOS_TOOLS
  return demo_services();
#else
  return mirl::app::process_services();
#endif
}

}  // namespace
#endif

int main() {
  // The privileged helper performs its one operation and never starts the application.
  if (const auto status = mirl::app::elevated_main()) return *status;
#ifdef MIRL_LOCAL_PAYMENT_TLS
  trust_local_payment();
#endif
#ifdef MIRL_REPORTED_VERSION
  mirl::app::run(build_services(),
                 [](mirl::shell::Context& context) { context.info.version = MIRL_REPORTED_VERSION; });
#elif defined(MIRL_DEMO_MACOS_TOOLS)
  mirl::app::run(demo_services());
#else
  mirl::app::run();
#endif
}
