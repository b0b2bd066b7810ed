#include "window/scale.h"

#include <algorithm>
#include <cstring>

namespace {
// The picture pixel under the centre of pixel `i` of `span` window pixels.
int source_of(int i, int span, int picture_span) {
  return static_cast<int>((2LL * i + 1) * picture_span / (2LL * span));
}
}  // namespace

ScaleMap make_scale_map(int picture_width, int picture_height, PictureRect rect) {
  ScaleMap map;
  map.picture_width = picture_width;
  map.picture_height = picture_height;
  map.rect = rect;
  map.column.resize(std::max(rect.width, 0));
  for (int x = 0; x < rect.width; ++x) map.column[x] = static_cast<uint16_t>(source_of(x, rect.width, picture_width));
  // The source row never falls as the window row grows, so each picture
  // row covers one run of window rows (empty when the window is smaller).
  map.row_start.assign(picture_height + 1, std::max(rect.height, 0));
  for (int y = rect.height - 1; y >= 0; --y) {
    const int source = source_of(y, rect.height, picture_height);
    for (int r = source; r >= 0 && map.row_start[r] > y; --r) map.row_start[r] = y;
  }
  return map;
}

// Each picture row is widened once into the first window row it covers,
// through the column map; the other rows of its run are copies of that row.
// Nearest-neighbour scaling takes every pixel of a window row from one
// picture row, so the copies are exact.
void scale_picture_rows(const ScaleMap& map, const uint32_t* picture, int first_row, int end_row,
                        const WindowPixels& window) {
  const int width = map.rect.width;
  const uint16_t* column = map.column.data();
  for (int r = first_row; r < end_row; ++r) {
    const int top = map.row_start[r], bottom = map.row_start[r + 1];
    if (top >= bottom) continue;
    const uint32_t* in = picture + static_cast<size_t>(r) * map.picture_width;
    uint32_t* first = window.pixels + static_cast<size_t>(map.rect.y + top) * window.pitch + map.rect.x;
    if (width == map.picture_width)  // as wide as the picture: every column its own
      std::memcpy(first, in, width * sizeof(uint32_t));
    else
      for (int x = 0; x < width; ++x) first[x] = in[column[x]];
    for (int y = top + 1; y < bottom; ++y)
      std::memcpy(first + static_cast<size_t>(y - top) * window.pitch, first, width * sizeof(uint32_t));
  }
}

void scale_picture_rows_reference(int picture_width, int picture_height, PictureRect rect, const uint32_t* picture,
                                  int first_row, int end_row, const WindowPixels& window) {
  for (int y = 0; y < rect.height; ++y) {
    const int r = source_of(y, rect.height, picture_height);
    if (r < first_row || r >= end_row) continue;
    for (int x = 0; x < rect.width; ++x)
      window.pixels[static_cast<size_t>(rect.y + y) * window.pitch + rect.x + x] =
          picture[static_cast<size_t>(r) * picture_width + source_of(x, rect.width, picture_width)];
  }
}
