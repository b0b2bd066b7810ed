/*
 * Translates look and scaling names to enum values and back, and works out where the picture sits
 * in a window. Both directions of naming search the same tables. picture_rect chooses between the
 * two fitting rules, and clear_outside blackens what a rectangle leaves uncovered.
 */
#include "look/look.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Both video modes fill a 4:3 picture on the monitor, whatever their pixel grid.
constexpr int aspect_width = 4;
constexpr int aspect_height = 3;
constexpr double aspect_tolerance = 0.01;  // of an integer scale's shape from 4:3

// The value is a plain int so that one pair of lookup templates serves both enums.
struct Named {
  std::string_view name;
  int value;
};
constexpr Named looks[] = {{"plain", int(Look::plain)}, {"crt", int(Look::crt)}, {"crt-flat", int(Look::crt_flat)}};
constexpr Named scalings[] = {
    {"sharp", int(Scaling::sharp)}, {"integer", int(Scaling::integer)}, {"nearest", int(Scaling::nearest)}};

template <size_t N>
std::optional<int> find_named(const Named (&table)[N], std::string_view name) {
  for (const Named& n : table)
    if (n.name == name) return n.value;
  return std::nullopt;
}
template <size_t N>
const char* name_of(const Named (&table)[N], int value) {
  // data() works as a C string here because each table name is a string literal, which ends in a
  // zero.
  for (const Named& n : table)
    if (n.value == value) return n.name.data();
  return "";
}
}  // namespace

std::optional<Look> look_named(std::string_view name) {
  if (const auto v = find_named(looks, name)) return static_cast<Look>(*v);
  return std::nullopt;
}
std::optional<Scaling> scaling_named(std::string_view name) {
  if (const auto v = find_named(scalings, name)) return static_cast<Scaling>(*v);
  return std::nullopt;
}
const char* look_name(Look look) { return name_of(looks, int(look)); }
const char* scaling_name(Scaling scaling) { return name_of(scalings, int(scaling)); }

namespace {
void fill_black(const WindowPixels& window, int x, int y, int width, int height) {
  for (int row = y; row < y + height; ++row)
    std::fill_n(window.pixels + static_cast<size_t>(row) * window.pitch + x, width, 0u);
}
}  // namespace

// The top and bottom bands span the window and the side bands only the rectangle's rows, so no
// pixel is written twice. The rectangle must lie inside the window, since nothing is clipped here.
void clear_outside(const WindowPixels& window, PictureRect rect) {
  fill_black(window, 0, 0, window.width, rect.y);
  fill_black(window, 0, rect.y + rect.height, window.width, window.height - rect.y - rect.height);
  fill_black(window, 0, rect.y, rect.x, rect.height);
  fill_black(window, rect.x + rect.width, rect.y, window.width - rect.x - rect.width, rect.height);
}

PictureRect letterbox_rect(int window_width, int window_height) {
  PictureRect r{0, 0, window_width, window_height};
  // Cross-multiplied to compare shapes without division: 1920x1080 gives 5760 > 4320, so the
  // height is kept, the width becomes 1440 and x 240.
  if (window_width * aspect_height > window_height * aspect_width) {
    r.width = window_height * aspect_width / aspect_height;
    r.x = (window_width - r.width) / 2;
  } else {
    r.height = window_width * aspect_height / aspect_width;
    r.y = (window_height - r.height) / 2;
  }
  return r;
}

// Tries every pair of factors that fits. For 320x200 in 1280x960 the pair 3x4 is 10% off 4:3 and
// the others 20% or more, so the result is 960x800 at (160, 80).
PictureRect integer_rect(int picture_width, int picture_height, int window_width, int window_height) {
  int best_x = 1, best_y = 1;
  double best_error = -1;
  const double four_by_three = double(aspect_width) / aspect_height;
  for (int fy = 1; fy * picture_height <= window_height; ++fy)
    for (int fx = 1; fx * picture_width <= window_width; ++fx) {
      const double shape = double(fx * picture_width) / (fy * picture_height);
      double error = std::abs(shape / four_by_three - 1);
      if (error <= aspect_tolerance) error = 0;  // within the tolerance all are as good: take the largest
      // Equal errors are common, as 1x1 and 2x2 have the same shape; the larger area then wins.
      const bool better = best_error < 0 || error < best_error ||
                          (error == best_error && fx * fy > best_x * best_y);
      if (better) {
        best_error = error;
        best_x = fx;
        best_y = fy;
      }
    }
  if (best_error < 0) return letterbox_rect(window_width, window_height);  // not even 1x1 fits
  PictureRect r{0, 0, best_x * picture_width, best_y * picture_height};
  r.x = (window_width - r.width) / 2;
  r.y = (window_height - r.height) / 2;
  return r;
}

PictureRect picture_rect(Scaling scaling, int picture_width, int picture_height, int window_width,
                         int window_height) {
  // Sharp and nearest share a rectangle; for the plain look they differ in how the picture is
  // resampled into it.
  if (scaling == Scaling::integer) return integer_rect(picture_width, picture_height, window_width, window_height);
  return letterbox_rect(window_width, window_height);
}
