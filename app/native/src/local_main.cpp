// The entry point of the builds that run against the local servers (the demo and test
// settings profiles; the release build's is main.cpp): the application as released, plus
//
//   MIRL_LOCAL_PAYMENT_TLS  the folder of the demo's certificate, which the local payment
//                           pages (tools/payment-standin makes it there at their first run)
//                           and, in the demo, the backend stand-in serve: the checkout window
//                           and the billing request trust it for the payment and billing hosts
//                           of the build's settings, the page for the backend's host when the
//                           backend is served over https; without its files nothing is trusted
//                           beyond the system's
//   MIRL_MACOS_TOOLS        the folder of stand-ins of the macOS tools the demo build writes
//                           (tools/macos-standins), run in place of the system's when it holds
//                           them; empty in the test build
//   MIRL_REPORTED_VERSION   the version the application reports: the project's, or the next
//                           patch version in kestrune-mirl-next, the newer build the demo's
//                           update serves
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mirl/app/elevate.hpp"
#include "mirl/app/services.hpp"
#include "mirl/app/startup.hpp"
#include "mirl/http/testing.hpp"
#include "mirl/shell/gtk_testing.hpp"
#include "mirl/url/url.hpp"

namespace {

void trust_local_payment(const mirl::app::Settings& settings) {
  const std::filesystem::path folder = MIRL_LOCAL_PAYMENT_TLS;
  const std::filesystem::path certificate = folder / "server.pem";
  const std::filesystem::path authority = folder / "ca.pem";
  std::error_code error;
  if (!std::filesystem::is_regular_file(certificate, error) || !std::filesystem::is_regular_file(authority, error)) {
    return;
  }
  std::vector<std::string> hosts(settings.payment_hosts.begin(), settings.payment_hosts.end());
  if (const auto billing = mirl::url::parse(settings.billing_url)) hosts.push_back(billing->hostname());
  std::vector<std::string> page_hosts;
  if (const auto backend = mirl::url::parse(settings.backend_url); backend && backend->scheme == "https") {
    page_hosts.push_back(backend->hostname());
  }
  // Both live until the process ends: run() does not come back.
  static const mirl::shell::gtk_testing::ScopedRemoteTrust windows({certificate, hosts, page_hosts});
  static const mirl::http::testing::ScopedHooks requests(mirl::http::testing::Hooks{{}, authority});
}

mirl::app::Services local_services() {
  mirl::app::Services services = mirl::app::process_services();
  const std::filesystem::path tools = MIRL_MACOS_TOOLS;
  std::error_code error;
  if (!tools.empty() && std::filesystem::is_regular_file(tools / "config.json", error)) {
    services.system =
        mirl::app::system_with_tools({tools / "pkgutil", tools / "osascript", tools / "killall", tools / "open"});
  }
  return services;
}

}  // namespace

int main() {
  // The privileged helper performs its one operation and never starts the application.
  if (const auto status = mirl::app::elevated_main()) return *status;
  mirl::app::Services services = local_services();
  trust_local_payment(services.settings);
  mirl::app::run(std::move(services),
                 [](mirl::shell::Context& context) { context.info.version = MIRL_REPORTED_VERSION; });
}
