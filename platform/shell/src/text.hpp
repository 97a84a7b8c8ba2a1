#pragma once

#include <string>
#include <string_view>

namespace mirl::shell::detail {

// `text` as a JSON string literal (quotes included); invalid UTF-8 becomes U+FFFD, and
// "<", ">", "&", U+2028 and U+2029 are escaped so the literal is inert inside a script.
std::string json_string(std::string_view text);
// Whether `text` is one complete JSON value.
bool valid_json(std::string_view text);

}  // namespace mirl::shell::detail
