#pragma once
// A GIF's frames as ffmpeg takes them (pal8): one palette entry a pixel,
// the picture scaled to 4:3 by nearest neighbour, then 256 palette entries
// of 0xAARRGGBB in the machine's byte order. Every entry is opaque: a GIF
// frame shows the one before through a transparent entry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

inline constexpr int gif_colours = 256;
inline constexpr size_t pal8_palette_bytes = gif_colours * sizeof(uint32_t);

// The distinct colours of a frame, in an open-addressed table.
struct ColourTable {
  static constexpr size_t size = 1024;  // a power of two, four times the colours kept
  static constexpr uint32_t empty = 0xFFFFFFFF;
  std::array<uint32_t, size> colour;
  std::array<uint8_t, size> index;
  std::vector<uint32_t> distinct;

  void clear() {
    colour.fill(empty);
    distinct.clear();
  }
  // The colour's number among the distinct ones; -1 when a 257th.
  int find_or_add(uint32_t c) {
    size_t at = (c * 2654435761u) >> 22;
    while (colour[at] != empty && colour[at] != c) at = (at + 1) & (size - 1);
    if (colour[at] == c) return index[at];
    if (distinct.size() == gif_colours) return -1;
    colour[at] = c;
    index[at] = static_cast<uint8_t>(distinct.size());
    distinct.push_back(c);
    return index[at];
  }
};

// The palette of a GIF's frames. A colour keeps its entry while frames use
// it, so that the frames of one VGA palette share one GIF palette.
struct GifPalette {
  std::array<uint32_t, gif_colours> colours{};  // 0xRRGGBB
  std::array<bool, gif_colours> taken{};        // holds a colour some frame used
  ColourTable table;             // the frame's colours, kept to spare a new table each frame
  std::vector<uint8_t> indices;  // the frame's pixels as palette entries
};

// The bytes of one pal8 frame of `out_width` x `out_height`.
size_t pal8_frame_bytes(int out_width, int out_height);

// Writes the pal8 frame of `pixels` (0xRRGGBB, width x height) into `out`,
// pal8_frame_bytes long, and updates the palette. The frame's colours keep
// the entries they had; a colour new to the palette takes an entry never
// used yet, or else one this frame does not use. A picture of more than
// 256 colours (never one the VGA shows) loses low bits of each channel
// until it fits.
void make_pal8_frame(GifPalette& palette, const uint32_t* pixels, int width, int height, uint8_t* out, int out_width,
                     int out_height);

// A GIF of a look whose picture holds more colours than a GIF frame (the
// CRT's blends of the VGA's colours): a palette of 256 made by median cut
// from a frame of the look, kept while the pictures show the same VGA
// colours and made again from the first frame that shows one more, so a
// run's palette changes only when the VGA's colours do. Each colour is
// given the nearest entry, worked out once.
struct GifQuantiser {
  ColourTable seen;                              // the VGA colours the palette was made for
  std::array<uint32_t, gif_colours> colours{};   // 0xRRGGBB
  std::vector<std::pair<uint32_t, uint8_t>> nearest;  // open-addressed: colour | 1<<24, its entry
  size_t nearest_count = 0;
  bool made = false;
};

// The median cut of `pixels` (0xRRGGBB): up to 256 colours, each the mean of
// a box of them; a picture of 256 colours or fewer keeps its own exactly.
std::array<uint32_t, gif_colours> median_cut_palette(const uint32_t* pixels, size_t count);

// Writes the pal8 frame of the look's picture `rgb` (RGB byte triples,
// out_width x out_height) into `out`, pal8_frame_bytes long; `source` is the
// scanned-out picture it was drawn from (0xRRGGBB, width x height), whose
// colours say when the palette is made again.
void make_quantised_pal8_frame(GifQuantiser& quantiser, const uint32_t* source, int width, int height,
                               const uint8_t* rgb, uint8_t* out, int out_width, int out_height);
