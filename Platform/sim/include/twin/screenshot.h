// Pictures of the glass, from the board model.
#pragma once
#include "board/screenshot.h"

namespace twin {
using board::glass_palette;
using board::GlassImage;
using board::GlassStyle;
using board::kGlassPaletteSize;
using board::render;
using board::Rgb;
using board::write_png;
}  // namespace twin
