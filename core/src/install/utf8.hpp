#pragma once

#include <string>
#include <string_view>

// Small UTF-8 helpers for texts that come from archives and from file names.
namespace mirl::core::install::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid(std::string_view bytes);

// The bytes as text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The text without Unicode White_Space characters at either end. Ill-formed bytes are
// never white space and are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace mirl::core::install::utf8
