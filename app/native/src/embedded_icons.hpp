#pragma once

#include <cstdint>
#include <span>

namespace mirl::app::icons {

// The tray glyph: a 36 x 36 8-bit RGBA PNG, black on transparent.
std::span<const std::uint8_t> tray_png();

}  // namespace mirl::app::icons
