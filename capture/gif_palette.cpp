#include "capture/gif_palette.h"

#include <cstring>

#include "look/picture_4x3.h"

namespace {
constexpr uint32_t opaque = 0xFF000000;

// Gives each of `count` pixels its palette entry in `indices`. The frame's
// colours keep the entries they had; a colour new to the palette takes an
// entry never used yet, or else one no pixel of this frame uses. A picture
// of more than 256 colours (never one the VGA shows) loses low bits of each
// channel until it fits.
void index_colours(GifPalette& palette, ColourTable& table, const uint32_t* pixels, size_t count,
                   uint8_t* indices) {
  for (uint32_t mask = 0xFFFFFF;; mask = (mask << 1) & 0xFEFEFE) {
    table.clear();
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
      const int k = table.find_or_add(pixels[i] & mask);
      fits = k >= 0;
      indices[i] = static_cast<uint8_t>(k);
    }
    if (fits) break;
  }
  std::array<bool, gif_colours> in_use{};
  std::array<int, gif_colours> entry_of{};  // for each distinct colour
  std::vector<size_t> new_colours;
  for (size_t k = 0; k < table.distinct.size(); ++k) {
    int entry = -1;
    for (int e = 0; e < gif_colours && entry < 0; ++e)
      if (palette.taken[e] && palette.colours[e] == table.distinct[k]) entry = e;
    if (entry < 0) {
      new_colours.push_back(k);
    } else {
      entry_of[k] = entry;
      in_use[entry] = true;
    }
  }
  int untaken = 0, unused = 0;
  for (const size_t k : new_colours) {
    while (untaken < gif_colours && (palette.taken[untaken] || in_use[untaken])) ++untaken;
    while (in_use[unused]) ++unused;
    const int entry = untaken < gif_colours ? untaken : unused;
    palette.colours[entry] = table.distinct[k];
    palette.taken[entry] = true;
    in_use[entry] = true;
    entry_of[k] = entry;
  }
  for (size_t i = 0; i < count; ++i) indices[i] = static_cast<uint8_t>(entry_of[indices[i]]);
}

// The nearest-neighbour 4:3 presentation of present_4x3, on palette
// entries, followed by the palette: one pal8 frame.
void present_gif_frame(const GifPalette& palette, const uint8_t* indices, int width, int height, uint8_t* out,
                       int out_width, int out_height) {
  const int fx = whole_factor(out_width, width), fy = whole_factor(out_height, height);
  const std::vector<ScaleTap> columns = scale_taps(out_width, width * fx, fx, /*smooth=*/false);
  const std::vector<ScaleTap> rows = scale_taps(out_height, height * fy, fy, /*smooth=*/false);
  const size_t row_bytes = static_cast<size_t>(out_width);
  int previous = -1;
  for (const ScaleTap& row : rows) {
    if (row.a == previous) {
      std::memcpy(out, out - row_bytes, row_bytes);
    } else {
      const uint8_t* source = indices + static_cast<size_t>(row.a) * width;
      for (size_t x = 0; x < row_bytes; ++x) out[x] = source[columns[x].a];
    }
    previous = row.a;
    out += row_bytes;
  }
  std::array<uint32_t, gif_colours> entries;
  for (int e = 0; e < gif_colours; ++e) entries[e] = opaque | palette.colours[e];
  std::memcpy(out, entries.data(), pal8_palette_bytes);
}

}  // namespace

size_t pal8_frame_bytes(int out_width, int out_height) {
  return static_cast<size_t>(out_width) * out_height + pal8_palette_bytes;
}

void make_pal8_frame(GifPalette& palette, const uint32_t* pixels, int width, int height, uint8_t* out, int out_width,
                     int out_height) {
  const size_t count = static_cast<size_t>(width) * height;
  palette.indices.resize(count);
  index_colours(palette, palette.table, pixels, count, palette.indices.data());
  present_gif_frame(palette, palette.indices.data(), width, height, out, out_width, out_height);
}
