#include "mirl/app/config.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

#include "asset_data.hpp"
#include "mirl/app/build_settings.hpp"
#include "mirl/app/services.hpp"

namespace mirl::app {
namespace {

constexpr std::array<std::uint8_t, 32 * 32 * 4> kWindowIcon{
#include "window_icon.inc"
};

}  // namespace

std::vector<std::string> update_endpoints() {
  return {std::string(settings::kSiteUrl) + "/mirl/update-{{target}}.json"};
}

Settings compiled_settings() {
  Settings s;
  s.backend_url = settings::kBackendUrl;
  s.site_url = settings::kSiteUrl;
  s.yselle_site_url = settings::kYselleSiteUrl;
  s.pennith_site_url = settings::kPennithSiteUrl;
  s.nimbreth_site_url = settings::kNimbrethSiteUrl;
  s.sylque_site_url = settings::kSylqueSiteUrl;
  s.payment_hosts = {std::string(settings::kPaymentLinkHost), std::string(settings::kBillingPortalHost),
                     std::string(settings::kHostedCheckoutHost)};
  s.billing_url = settings::kBillingUrl;
  s.installer_team_id = settings::kInstallerTeamId;
  s.updater_public_key = settings::kUpdaterPublicKey;
  s.update_endpoints = update_endpoints();
  return s;
}

std::string content_security_policy() {
  const std::string domain(settings::kBackendDomain);
  // The page talks to the backend of the build's settings (the hosted one, or the local
  // stand-in of the test and demo builds) and to no other address of its own.
  return "default-src 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost https://*." + domain + " wss://*." + domain + " " +
         std::string(settings::kBackendUrl) + "; "
         "img-src 'self' data: https:; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self'";
}

std::optional<std::string> asset(std::string_view key) {
  const auto entry = detail::find_compressed_asset(key);
  if (!entry) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = entry->size;
  const std::uint8_t* next_in = entry->data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::vector<std::string> asset_csp_hashes(std::string_view key) {
  std::vector<std::string> hashes;
  if (const auto entry = detail::find_compressed_asset(key)) {
    for (std::size_t i = 0; i < entry->hash_count; ++i) hashes.emplace_back(entry->hashes[i]);
  }
  return hashes;
}

std::size_t asset_count() { return detail::compressed_asset_count(); }

shell::Context build_context() {
  shell::Context context;
  context.info.name = "Kestrune Mirl";
  context.info.version = MIRL_APP_VERSION;
  context.info.description = "Kestrune Mirl : installation et mises à jour des plugins Kestrune Audio.";
  context.info.identifier = std::string(settings::kBundleIdentifier);

  shell::WindowConfig main;
  main.label = "main";
  main.title = "Kestrune Mirl";
  main.content = "index.html";
  main.inner_size = {1100, 740};
  main.min_inner_size = shell::LogicalSize{780, 560};
  main.overlay_title_bar = true;
  main.hidden_title = true;
  // The page is flat (one small 2D canvas): painted in software it looks the same, while GL
  // compositing on a software rasteriser (a virtual display, a machine without a GPU driver)
  // doubles the web process's memory and delays the first paint by shader compilation.
  main.gl_compositing = false;
  context.windows.push_back(std::move(main));

  context.csp = content_security_policy();
  context.url_scheme = "kestrunemirl";
  context.icon = {32, 32, kWindowIcon};
  context.assets.lookup = [](std::string_view key) { return asset(key); };
  context.assets.csp_hashes = [](std::string_view key) { return asset_csp_hashes(key); };
  context.main_capability.windows = {"main"};
#ifdef MIRL_DEV_SERVER
  // A development build takes the page from the page's development server (npm run dev)
  // instead of the asset table.
  context.dev_url = "http://127.0.0.1:1420/";
#endif
  return context;
}

}  // namespace mirl::app
