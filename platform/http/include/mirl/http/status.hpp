#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirl::http {

// The standard reason phrase of a status code ("Not Found" for 404), or
// "<unknown status code>" for a code that has none. Never the server's own phrase.
std::string_view reason_phrase(std::uint16_t status) noexcept;

// "404 Not Found": the number, one space and the standard reason phrase.
std::string status_text(std::uint16_t status);

}  // namespace mirl::http
