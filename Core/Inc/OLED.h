// SSD1306 128x64 OLED on I2C: frame buffer in RAM, page-wise refresh,
// pixels, text and lines. Drawing only touches the frame buffer; nothing
// reaches the glass before OLED_UpdateScreen.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "OLED_conf.h"
#include "OLED_fonts.h"

#define OLED_WIDTH 128
#define OLED_HEIGHT 64
#define OLED_BUFFER_SIZE (OLED_WIDTH * OLED_HEIGHT / 8)
// Dash size OLED_Dashedline hands to OLED_Dash.
#define OLED_DASHSIZE 10

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
  Black = 0x00,  // pixel dark, bit cleared
  White = 0x01   // pixel lit, bit set
} OLED_COLOR;

typedef enum : uint8_t { OLED_OK = 0x00, OLED_ERR = 0x01 } OLED_Error_t;

typedef struct {
  uint16_t CurrentX;  // left edge of the next character
  uint16_t CurrentY;  // top edge of the next character
  uint8_t Inverted;
  uint8_t Initialized;
  uint8_t DisplayOn;
} OLED_t;

// A chart point: x counts columns from the left, y rows from the top.
typedef struct {
  uint8_t x;
  uint8_t y;
} OLED_VERTEX;

void OLED_WriteCommand(uint8_t byte);
void OLED_WriteData(uint8_t* buffer, size_t buff_size);
void OLED_Init(void);
void OLED_Fill(OLED_COLOR color);
void OLED_UpdateScreen(void);
void OLED_DrawPixel(uint8_t x, uint8_t y, OLED_COLOR color);
void OLED_SetContrast(const uint8_t value);
void OLED_SetDisplayOn(const uint8_t on);

void OLED_SetCursor(uint8_t x, uint8_t y);
char OLED_WriteChar(char ch, FontDef Font, OLED_COLOR color);
char OLED_WriteString(char* str, FontDef Font, OLED_COLOR color);

void OLED_Line(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, OLED_COLOR color);
void OLED_Dash(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, OLED_COLOR color, uint8_t dash_size);
void OLED_Polyline(const OLED_VERTEX* par_vertex, uint16_t par_size, OLED_COLOR color);
void OLED_Dashedline(const OLED_VERTEX* par_vertex, uint16_t par_size);

#ifdef __cplusplus
}
#endif
