// The application as the checkout window test runs it: the real start-up, shell and commands,
// with the hosts (loopback addresses) and the signing team of the settings file's test profile
// in place of the compiled-in ones, and its remote windows accepting the certificate of the
// test's loopback HTTPS server for those hosts. Built for the tests only, never installed: the shipped
// executable (src/main.cpp) has no such hook.
//
//   MIRL_TEST_TLS_CERTIFICATE   the PEM certificate the test's server presents
//   MIRL_TEST_CA_FILE           (optional) the certificate authority the native HTTP client
//                               trusts in place of the system's (the billing stand-in)
//   MIRL_TEST_PAGE_URL          (optional) the page's address in place of the embedded page
//                               (a page built for the test profile, on a loopback server)
//   MIRL_TEST_MACOS_TOOLS       (optional) a folder of stand-ins of the macOS tools (pkgutil,
//                               osascript, killall, open), run in place of the system's
//   MIRL_TEST_SYSTEM_PLUGINS    (optional) the machine-wide plug-in folder in place of
//                               /Library/Audio/Plug-Ins
//   MIRL_TEST_UPDATER_KEY       (optional) the updater's public key (Base64 of a minisign
//                               public-key file made by the test) in place of the profile's
//
// Built a second time with MIRL_TEST_APP_VERSION defined: that build reports this version in
// place of the project's (the newer build a test's update feed serves).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirl/app/services.hpp"
#include "mirl/app/startup.hpp"
#include "mirl/core/paths.hpp"
#include "mirl/http/testing.hpp"
#include "mirl/shell/gtk_testing.hpp"
#include "mirl/url/url.hpp"

namespace {

// The test profile's value of `key`; empty when missing.
std::string text(const nlohmann::json& profile, const char* key) {
  const auto found = profile.find(key);
  return found != profile.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

int main() {
  const char* certificate = std::getenv("MIRL_TEST_TLS_CERTIFICATE");
  if (certificate == nullptr) {
    std::cerr << "MIRL_TEST_TLS_CERTIFICATE must be set\n";
    return 2;
  }
  std::ifstream file(MIRL_SETTINGS_FILE);
  const nlohmann::json all = nlohmann::json::parse(file, nullptr, false);
  if (all.is_discarded() || !all.contains("profiles") || !all["profiles"].contains("test")) {
    std::cerr << "no test profile in " << MIRL_SETTINGS_FILE << "\n";
    return 2;
  }
  const nlohmann::json& profile = all["profiles"]["test"];
  const nlohmann::json payment = profile.value("paymentHosts", nlohmann::json::object());

  mirl::app::Services services = mirl::app::process_services();
  mirl::app::Settings& s = services.settings;
  s.backend_url = text(profile, "backendUrl");
  s.site_url = text(profile, "siteUrl");
  s.yselle_site_url = text(profile, "yselleSiteUrl");
  s.pennith_site_url = text(profile, "pennithSiteUrl");
  s.nimbreth_site_url = text(profile, "nimbrethSiteUrl");
  s.sylque_site_url = text(profile, "sylqueSiteUrl");
  s.payment_hosts = {text(payment, "paymentLink"), text(payment, "billingPortal"),
                     text(payment, "hostedCheckout")};
  s.billing_url = text(profile, "billingUrl");
  s.installer_team_id = text(profile, "installerTeamId");
  if (const char* key = std::getenv("MIRL_TEST_UPDATER_KEY")) s.updater_public_key = key;
  if (const char* tools = std::getenv("MIRL_TEST_MACOS_TOOLS")) {
    const std::filesystem::path folder(tools);
    services.system = mirl::app::system_with_tools(
        {folder / "pkgutil", folder / "osascript", folder / "killall", folder / "open"});
  }
  if (const char* root = std::getenv("MIRL_TEST_SYSTEM_PLUGINS")) {
    mirl::core::set_system_plugins_root_for_testing(std::filesystem::path(root));
  }

  // The certificate is accepted for the loopback hosts of these settings only.
  std::vector<std::string> hosts(s.payment_hosts.begin(), s.payment_hosts.end());
  for (const std::string* address : {&s.backend_url, &s.site_url, &s.yselle_site_url, &s.pennith_site_url}) {
    if (const auto parsed = mirl::url::parse(*address)) hosts.push_back(parsed->hostname());
  }
  // Lives until the process ends: run() does not come back.
  static const mirl::shell::gtk_testing::ScopedRemoteTrust trust({certificate, hosts});
  if (const char* ca_file = std::getenv("MIRL_TEST_CA_FILE")) {
    static const mirl::http::testing::ScopedHooks http_trust(mirl::http::testing::Hooks{{}, ca_file});
  }
  const char* page_url = std::getenv("MIRL_TEST_PAGE_URL");
  const std::string page = page_url != nullptr ? page_url : "";
  mirl::app::run(std::move(services), [&page](mirl::shell::Context& context) {
    if (!page.empty()) context.dev_url = page;
#ifdef MIRL_TEST_APP_VERSION
    context.info.version = MIRL_TEST_APP_VERSION;
#endif
  });
}
