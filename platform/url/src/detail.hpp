#pragma once

// Pieces shared by the parser's source files; not part of the public interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/url/url.hpp"

namespace mirl::url::detail {

// The percent-encode sets, each a superset of the one before it (fragment and special_query
// branch off): c0_control < query < path < userinfo < component < form.
enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form,
};

[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set);

// Appends c as UTF-8, each byte percent-encoded when c is in the set.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

void append_utf8(std::string& out, char32_t c);

// UTF-8 decoding of the Encoding Standard: each maximal invalid subpart becomes U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes);

[[nodiscard]] std::string encode_utf8(std::u32string_view text);

struct ParsedHost {
  std::string serialized;
  HostKind kind;
};

// The host parser: "[...]" as IPv6; an opaque host when is_opaque (non-special schemes);
// otherwise a domain, percent-decoded and taken to ASCII, or IPv4 when it ends in a number.
[[nodiscard]] std::optional<ParsedHost> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace mirl::url::detail
