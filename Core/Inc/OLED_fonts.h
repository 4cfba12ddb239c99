// Fixed-width bitmap fonts: 95 glyphs (codes 32..126), one uint16 row entry
// per pixel row, bit 15 = leftmost column.
#pragma once
#include <stdint.h>

#include "OLED_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const uint8_t FontWidth;  // cell width in pixels (at most 16)
  uint8_t FontHeight;       // cell height in pixels
  const uint16_t* data;     // FontHeight entries per glyph, in code order
} FontDef;

#ifdef OLED_INCLUDE_FONT_7x10
extern FontDef Font_7x10;
#endif
#ifdef OLED_INCLUDE_FONT_11x18
extern FontDef Font_11x18;
#endif

#ifdef __cplusplus
}
#endif
