#pragma once
// What the VGA sends to the monitor: the current mode's picture as 32-bit
// pixels (0x00RRGGBB).
#include <cstdint>

#include "pc/simd_path.h"
#include "pc/vga.h"

// 320 x 200 pixels of mode 13h through the DAC: the fast way (every path
// but the reference takes it), on a given path, or plainly, each pixel's
// DAC entry widened on its own.
void scan_out_graphics(const Vga& vga, uint32_t* pixels);
void scan_out_graphics_with(SimdPath path, const Vga& vga, uint32_t* pixels);
void scan_out_graphics_reference(const Vga& vga, uint32_t* pixels);

// 720 x 400 pixels of mode 03h: 9-dot cells, the ninth dot repeating the
// eighth for the line-drawing codes C0h..DFh. `frame` counts display frames
// and drives the blinking: the cursor toggles every 16 frames, blinking
// characters every 32. With `cursor` false the cursor is not drawn.
void scan_out_text(const Vga& vga, uint32_t* pixels, uint64_t frame, bool cursor);
// Display frames between toggles of the cursor and of blinking characters.
inline constexpr uint64_t cursor_toggle_frames = 16;
inline constexpr uint64_t blink_toggle_frames = 32;

// Width and height of the picture the current mode sends.
int scan_out_width(const Vga& vga);
int scan_out_height(const Vga& vga);

// Whether the current mode's scan-out gives the same picture for `a` at
// display frame `frame_a` as for `b` at `frame_b`, `cursor` as above: the
// same mode and the same bytes that mode reads, and in text mode the same
// phase of whatever blinks. A display that still shows `b` need not scan
// out `a` again.
bool same_scan_out(const Vga& a, uint64_t frame_a, const Vga& b, uint64_t frame_b, bool cursor);
