#include "mirl/app/installed.hpp"

#include "mirl/app/records.hpp"

namespace mirl::app {
namespace {

bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

LocalState LocalState::of(const InstalledProduct& product) {
  return {product.version, product.bundles, product.has_legacy_system_copy};
}

Json to_json(const InstalledBundle& bundle) {
  Json out = Json::object();
  out["format"] = core::json_word(bundle.format);
  out["scope"] = core::json_word(bundle.scope);
  out["path"] = bundle.path.string();
  out["version"] = nullable(bundle.version);
  return out;
}

Json to_json(const LocalState& state) {
  Json out = Json::object();
  out["version"] = nullable(state.version);
  out["bundles"] = Json::array();
  for (const InstalledBundle& bundle : state.bundles) out["bundles"].push_back(to_json(bundle));
  out["has_legacy_system_copy"] = state.has_legacy_system_copy;
  return out;
}

std::expected<std::string, std::string> installed_product_json(const InstalledProduct& product) {
  for (const InstalledBundle& bundle : product.bundles) {
    if (!valid_utf8(bundle.path.string())) return std::unexpected(std::string(kInvalidUtf8PathText));
  }
  return compact(to_json(LocalState::of(product)));
}

}  // namespace mirl::app
