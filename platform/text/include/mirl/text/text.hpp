#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirl::text {

// UTF-8 as the rest of the program meets it: file names and texts from the outside are byte
// strings, made into text only where needed.

// The length of the well-formed UTF-8 sequence at the start of `bytes`; 0 when the bytes do
// not start with one (or are empty).
std::size_t utf8_sequence_length(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without Unicode White_Space characters at either end. Bytes that are not
// well-formed UTF-8 count as non-blank.
std::string_view trim_white_space(std::string_view text);

}  // namespace mirl::text
