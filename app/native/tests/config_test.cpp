/*
 * Compares what is compiled into the application with its sources: the page files with the folder
 * MIRL_PAGE_DIST, and the window description, settings and security policy with literal values or
 * the constants in settings. The functions under test take no fixture and are called directly, so
 * the tests can run in any order.
 */
#include "mirl/app/config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mirl/app/build_settings.hpp"
#include "mirl/app/services.hpp"
#include "mirl/app/startup.hpp"

namespace mirl::app {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Config, EveryPageFileDecompressesByteForByte) {
  const fs::path dist = MIRL_PAGE_DIST;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys start with a slash and use forward slashes on any platform: assets/a.js under dist
    // becomes "/assets/a.js".
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto bytes = asset(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read(entry.path())) << key;
  }
  // The loop shows that the files on disk are embedded; equal counts show that nothing else is,
  // such as a file since deleted from dist.
  EXPECT_EQ(asset_count(), files);
  EXPECT_FALSE(asset("/assets/missing.js"));
  EXPECT_FALSE(asset("index.html"));
  EXPECT_FALSE(asset(""));
}

TEST(Config, PageOriginFallsBackToTheDocument) {
  const shell::Context context = build_context();
  // Both an empty path and an unknown one must yield the document, so a page address that is no
  // file still loads.
  for (const char* path : {"", "/", "/assets/missing-00000000.js", "/nothing/here"}) {
    const auto found = shell::find_asset(context.assets, path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->key, "/index.html") << path;
  }
}

TEST(Config, ContextHoldsTheCompiledInValues) {
  const shell::Context context = build_context();
  EXPECT_EQ(context.info.name, "Kestrune Mirl");
  EXPECT_EQ(context.info.version, "0.2.46");
  EXPECT_EQ(context.info.description,
            "Kestrune Mirl : installation et mises à jour des plugins Kestrune Audio.");
  EXPECT_EQ(context.info.identifier, settings::kBundleIdentifier);
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Kestrune Mirl");
  EXPECT_EQ(main.content, "index.html");
  EXPECT_EQ(main.inner_size, (shell::LogicalSize{1100, 740}));
  EXPECT_EQ(main.min_inner_size, (shell::LogicalSize{780, 560}));
  EXPECT_FALSE(main.max_inner_size);
  EXPECT_FALSE(main.centered);
  EXPECT_FALSE(main.gl_compositing);
  EXPECT_EQ(context.url_scheme, "kestrunemirl");
  EXPECT_EQ(context.main_capability.windows, std::vector<std::string>{"main"});
  // Four bytes a pixel: 4096 bytes are 1024 pixels, for example 32 by 32.
  EXPECT_EQ(context.icon.width * context.icon.height * 4, context.icon.rgba.size());
  EXPECT_EQ(context.icon.rgba.size(), 4096u);
}

TEST(Config, CompiledSettingsCarryTheBuildValues) {
  const Settings s = compiled_settings();
  EXPECT_EQ(s.backend_url, settings::kBackendUrl);
  EXPECT_EQ(s.site_url, settings::kSiteUrl);
  EXPECT_EQ(s.pennith_site_url, settings::kPennithSiteUrl);
  EXPECT_EQ(s.sylque_site_url, settings::kSylqueSiteUrl);
  EXPECT_EQ(s.payment_hosts, (std::array<std::string, 3>{std::string(settings::kPaymentLinkHost),
                                                          std::string(settings::kBillingPortalHost),
                                                          std::string(settings::kHostedCheckoutHost)}));
  EXPECT_EQ(s.billing_url, settings::kBillingUrl);
  EXPECT_EQ(s.installer_team_id, settings::kInstallerTeamId);
  EXPECT_EQ(s.updater_public_key, settings::kUpdaterPublicKey);
  // The line above compares the key with its own constant, so a shortened constant would pass
  // there; the length catches it.
  EXPECT_EQ(s.updater_public_key.size(), 152u);
  ASSERT_EQ(s.update_endpoints.size(), 1u);
  // The {{target}} marker is still unreplaced in the compiled settings.
  EXPECT_EQ(s.update_endpoints[0], std::string(settings::kSiteUrl) + "/mirl/update-{{target}}.json");
  // Start-up installs these with the system's tools.
  const Services process = process_services();
  EXPECT_TRUE(process.system);
  EXPECT_EQ(process.settings.update_endpoints, s.update_endpoints);
  EXPECT_EQ(process.settings.yselle_site_url, settings::kYselleSiteUrl);
  EXPECT_EQ(process.settings.nimbreth_site_url, settings::kNimbrethSiteUrl);
}

TEST(Config, SecurityPolicyHasFiveDirectivesInOrder) {
  const std::string domain(settings::kBackendDomain);
  // Compared as one text, so order and spacing count. A wildcard host does not cover the bare
  // domain, and the backend address is listed separately.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://*." + domain + " wss://*." +
                domain + " " + std::string(settings::kBackendUrl) +
                "; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; font-src 'self'");
  EXPECT_TRUE(asset_csp_hashes("/index.html").empty());
}

}  // namespace
}  // namespace mirl::app
