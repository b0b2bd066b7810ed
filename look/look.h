#pragma once
// How the picture looks on the monitor: the look (square pixels, or a CRT's
// scan lines, mask and glow) and the scaling to the size shown. The window,
// saved pictures and recordings take both; the terminal and study mode show
// the plain picture.
#include <cstdint>
#include <optional>
#include <string_view>

enum class Look { plain, crt, crt_flat };
enum class Scaling { sharp, integer, nearest };

std::optional<Look> look_named(std::string_view name);
std::optional<Scaling> scaling_named(std::string_view name);
const char* look_name(Look look);
const char* scaling_name(Scaling scaling);

struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Pixels to draw into: 0x00RRGGBB, `pitch` pixels from one row to the next.
struct WindowPixels {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

// Paints the window outside `rect` black.
void clear_outside(const WindowPixels& window, PictureRect rect);

// The largest 4:3 rectangle centred in a window of this size.
PictureRect letterbox_rect(int window_width, int window_height);

// The largest whole multiple of the picture on each axis that fits the
// window and keeps the monitor's 4:3 within 1% (320x200 as 5x6 makes
// 1600x1200), centred. Where no multiple does, the one nearest 4:3 and then
// the largest. A window smaller than the picture gets the 4:3 rectangle.
PictureRect integer_rect(int picture_width, int picture_height, int window_width, int window_height);

// Where the picture goes in a window under a scaling.
PictureRect picture_rect(Scaling scaling, int picture_width, int picture_height, int window_width,
                         int window_height);
