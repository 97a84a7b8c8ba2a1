/*
 * Builds the JSON text describing an installed product: LocalState::of picks the fields to report,
 * to_json lays them out, and installed_product_json chains the two.
 */
#include "mirl/app/installed.hpp"

#include "mirl/app/records.hpp"

namespace mirl::app {
LocalState LocalState::of(const InstalledProduct& product) {
  return {product.version, product.bundles, product.has_legacy_system_copy};
}

namespace {

Json bundle_json(const InstalledBundle& bundle) {
  Json out = Json::object();
  out["format"] = core::json_word(bundle.format);
  out["scope"] = core::json_word(bundle.scope);
  out["path"] = bundle.path.string();
  out["version"] = nullable(bundle.version);
  return out;
}

}  // namespace

Json to_json(const LocalState& state) {
  Json out = Json::object();
  out["version"] = nullable(state.version);
  // Made an array before the loop, so that a product without bundles is written as [] and not as
  // null.
  out["bundles"] = Json::array();
  for (const InstalledBundle& bundle : state.bundles) out["bundles"].push_back(bundle_json(bundle));
  out["has_legacy_system_copy"] = state.has_legacy_system_copy;
  return out;
}

std::string installed_product_json(const InstalledProduct& product) {
  return compact(to_json(LocalState::of(product)));
}

}  // namespace mirl::app
