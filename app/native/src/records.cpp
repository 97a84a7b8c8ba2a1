/*
 * Converts between the JSON that commands exchange and the application's records. Each reader
 * checks a record against its own field table, returns the error if that fails, and then fetches
 * values by their position in the table. In the other direction the to_json overloads build
 * objects in which a missing value is written as null, so the set of keys stays the same, and
 * compact() turns a finished value into text.
 */
#include "mirl/app/records.hpp"

#include <array>

namespace mirl::app {
namespace {

template <class State>
Json map_of(const std::vector<std::pair<std::string, State>>& entries) {
  Json out = Json::object();
  // The id is the key, so a repeated id keeps only its last state. An empty list gives {} because
  // out starts as an object.
  for (const auto& [id, state] : entries) out[id] = to_json(state);
  return out;
}

}  // namespace

Read<InstallArgs> read_install_args(const Record& record) {
  static constexpr std::array<Field, 7> kFields{{
      {"product_id", FieldType::Text, true},
      {"name", FieldType::Text, true},
      {"url", FieldType::Text, true},
      {"sha256", FieldType::Text, true},
      {"size_bytes", FieldType::Unsigned64, true},
      {"version", FieldType::Text, false},
      {"kind", FieldType::Text, false},
  }};
  auto v = record.read(kFields);
  if (!v) return std::unexpected(v.error());
  // The numbers are positions in kFields: 4 is size_bytes, and 5 and 6 are the two entries marked
  // false. Reordering the table means renumbering here.
  return InstallArgs{v->text(0),        v->text(1),          v->text(2),         v->text(3),
                     v->unsigned64(4),  v->optional_text(5), v->optional_text(6)};
}

Read<ProductRef> read_product_ref(const Record& record) {
  static constexpr std::array<Field, 2> kFields{{
      {"id", FieldType::Text, true},
      {"name", FieldType::Text, true},
  }};
  auto v = record.read(kFields);
  if (!v) return std::unexpected(v.error());
  return ProductRef{v->text(0), v->text(1)};
}

Read<ExternalRef> read_external_ref(const Record& record) {
  static constexpr std::array<Field, 6> kFields{{
      {"id", FieldType::Text, true},
      {"kind", FieldType::Text, true},
      {"name", FieldType::Text, true},
      {"latest_url", FieldType::Text, false},
      {"win_uninstall_key", FieldType::Text, false},
      {"bundle_id", FieldType::Text, false},
  }};
  auto v = record.read(kFields);
  if (!v) return std::unexpected(v.error());
  return ExternalRef{v->text(0),          v->text(1),          v->text(2),
                     v->optional_text(3), v->optional_text(4), v->optional_text(5)};
}

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::Download:
      return "download";
    case Phase::Install:
      return "install";
    case Phase::Done:
      return "done";
  }
  // Reached only for a value that no case names.
  return "download";
}

Json to_json(const ExternalState& state) {
  Json out = Json::object();
  out["installed"] = state.installed;
  out["version"] = nullable(state.version);
  out["latest"] = nullable(state.latest);
  return out;
}

Json to_json(const InstallLocation& location) {
  Json out = Json::object();
  out["platform"] = location.platform;
  out["vst3"] = location.vst3.string();
  out["au"] = location.au ? Json(location.au->string()) : Json(nullptr);
  out["custom"] = location.custom;
  return out;
}

Json to_json(const Progress& progress) {
  Json out = Json::object();
  out["product_id"] = progress.product_id;
  out["phase"] = phase_word(progress.phase);
  out["received"] = progress.received;
  out["total"] = progress.total;
  return out;
}

Json to_json(const UpdateProgress& progress) {
  Json out = Json::object();
  out["received"] = progress.received;
  out["total"] = progress.total ? Json(*progress.total) : Json(nullptr);
  return out;
}

Json answer_map(const std::vector<std::pair<std::string, LocalState>>& entries) {
  return map_of(entries);
}

Json answer_map(const std::vector<std::pair<std::string, ExternalState>>& entries) {
  return map_of(entries);
}

Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::string compact(const Json& value) {
  // An indent of -1 keeps the text on one line. The replace handler writes U+FFFD for invalid
  // UTF-8, where the default handler would throw, so a path with stray bytes still gets an answer.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Quotes and escapes the text as a JSON string: a"b becomes "a\"b".
std::string json_text(std::string_view text) { return compact(Json(std::string(text))); }

}  // namespace mirl::app
