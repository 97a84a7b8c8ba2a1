#pragma once

#include <string>
#include <string_view>

namespace mirl::core {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without Unicode White_Space characters at either end. Bytes that are not
// well-formed UTF-8 count as non-blank.
std::string_view trim_white_space(std::string_view text);

}  // namespace mirl::core
