// Test hooks of the null backend: a font that serves given 1-bit glyphs
// and counts how often each code unit is rasterised. Main thread only.
#pragma once
#include <cstdint>
#include "platform/platform.h"

constexpr int32_t NULL_FONT_GLYPHS = 16; // glyphs the null font can be given

// Makes the null font answer code_unit with these metrics and bitmap (rows
// padded to 32 bits); bytes 0 makes it a blank. False when the table is full.
bool null_font_set_glyph(uint16_t code_unit, const PlatformGlyph& metrics, const uint8_t* bits, uint32_t bytes);
// How many times platform_glyph was asked for code_unit with a buffer.
uint32_t null_font_rasterised(uint16_t code_unit);
