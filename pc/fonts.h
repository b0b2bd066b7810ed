#pragma once
// Character shapes of the virtual PC: our own designs, not copies of any
// vendor's ROM.
#include <array>
#include <cstdint>

// The 8x8 font the BIOS ROM holds for codes 0..127: 8 bytes a character,
// row 0 first, bit 7 the leftmost dot.
extern const std::array<uint8_t, 128 * 8> rom_font_8x8;

// The 8x16 font that mode 03h loads into the character generator for all
// 256 codes: 16 bytes a character, row 0 first, bit 7 the leftmost dot.
extern const std::array<uint8_t, 256 * 16> text_font_8x16;
