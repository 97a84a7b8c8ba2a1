#include "mirl/core/paths.hpp"

namespace mirl::core {

std::string_view json_word(Format format) { return format == Format::Vst3 ? "vst3" : "au"; }

std::string_view extension(Format format) {
  return format == Format::Vst3 ? "vst3" : "component";
}

std::string_view folder_name(Format format) {
  return format == Format::Vst3 ? "VST3" : "Components";
}

std::string_view json_word(Scope scope) {
  switch (scope) {
    case Scope::User:
      return "user";
    case Scope::System:
      return "system";
    case Scope::Custom:
      return "custom";
  }
  return "user";
}

Location Location::under(Scope scope, const std::filesystem::path& root, bool legacy) {
  return {root / folder_name(Format::Vst3), root / folder_name(Format::Au), legacy, scope};
}

Location Location::vst3_only(Scope scope, const std::filesystem::path& folder) {
  return {folder, std::nullopt, false, scope};
}

bool Location::operator==(const Location& other) const {
  // path::compare works component by component but keeps "." components and the empty
  // last component of a trailing separator; normalising the lexical form drops both.
  const auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    auto na = a.lexically_normal();
    auto nb = b.lexically_normal();
    if (na.has_filename() == false && na.has_parent_path()) na = na.parent_path();
    if (nb.has_filename() == false && nb.has_parent_path()) nb = nb.parent_path();
    return na.compare(nb) == 0;
  };
  if (legacy != other.legacy || scope != other.scope || !same(vst3, other.vst3)) return false;
  if (au.has_value() != other.au.has_value()) return false;
  return !au || same(*au, *other.au);
}

}  // namespace mirl::core
