#pragma once
// The scanned-out picture scaled into a window by nearest neighbour: the
// largest 4:3 rectangle in the middle of the window, the rest black. These
// are the pixels a GPU shows for the picture drawn as a texture stretched
// over that rectangle with nearest filtering: window column x (counted from
// the rectangle's left edge) takes the picture column under the centre of
// that pixel, floor((x + 1/2) * picture width / rectangle width), and the
// same for rows.
#include <cstdint>
#include <vector>

#include "look/look.h"

// Where each picture pixel goes, worked out once for a picture size and a
// rectangle: the picture column of every rectangle column, and for every
// picture row the first rectangle row it covers (plus one entry past the
// end), so that picture row r covers rows [row_start[r], row_start[r + 1]).
struct ScaleMap {
  int picture_width = 0;
  int picture_height = 0;
  PictureRect rect;
  std::vector<uint16_t> column;
  std::vector<int> row_start;
};

ScaleMap make_scale_map(int picture_width, int picture_height, PictureRect rect);

// Scales picture rows [first_row, end_row) into the map's rectangle of
// `window`; the picture is map.picture_width x map.picture_height pixels.
void scale_picture_rows(const ScaleMap& map, const uint32_t* picture, int first_row, int end_row,
                        const WindowPixels& window);

// The same, one window pixel at a time straight from the rule above: what
// the fast version is held equal to.
void scale_picture_rows_reference(int picture_width, int picture_height, PictureRect rect, const uint32_t* picture,
                                  int first_row, int end_row, const WindowPixels& window);
