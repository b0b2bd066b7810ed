#include "capture/gif_palette.h"

#include <algorithm>
#include <climits>
#include <cstdint>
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

namespace {
int channel(uint32_t c, int k) { return static_cast<int>((c >> (16 - 8 * k)) & 0xFF); }

// A box of the median cut: colours [begin, end) of the sorted list.
struct Box {
  size_t begin, end;
  int widest;  // the channel it spans most of
  int span;
};

Box measured(const std::vector<std::pair<uint32_t, uint32_t>>& colours, size_t begin, size_t end) {
  int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i)
    for (int k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], channel(colours[i].first, k));
      high[k] = std::max(high[k], channel(colours[i].first, k));
    }
  Box box{begin, end, 0, -1};
  for (int k = 0; k < 3; ++k)
    if (high[k] - low[k] > box.span) box = {begin, end, k, high[k] - low[k]};
  return box;
}

uint32_t squared_distance(uint32_t a, uint32_t b) {
  uint32_t d = 0;
  for (int k = 0; k < 3; ++k) {
    const int e = channel(a, k) - channel(b, k);
    d += static_cast<uint32_t>(e * e);
  }
  return d;
}
}  // namespace

std::array<uint32_t, gif_colours> median_cut_palette(const uint32_t* pixels, size_t count) {
  // The distinct colours and how many pixels have each.
  std::vector<uint32_t> sorted(pixels, pixels + count);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::pair<uint32_t, uint32_t>> colours;
  for (const uint32_t c : sorted)
    if (colours.empty() || colours.back().first != c)
      colours.push_back({c, 1});
    else
      ++colours.back().second;
  std::array<uint32_t, gif_colours> palette{};
  if (colours.empty()) return palette;
  // Split the box spanning most until there are 256 or none splits: at the
  // pixels' median along its widest channel.
  std::vector<Box> boxes = {measured(colours, 0, colours.size())};
  while (boxes.size() < gif_colours) {
    const auto widest = std::max_element(boxes.begin(), boxes.end(),
                                         [](const Box& a, const Box& b) { return a.span < b.span; });
    if (widest->span <= 0) break;
    const Box box = *widest;
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
              colours.begin() + static_cast<std::ptrdiff_t>(box.end), [&](const auto& a, const auto& b) {
                return channel(a.first, box.widest) < channel(b.first, box.widest);
              });
    uint64_t total = 0, half = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += colours[i].second;
    size_t split = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      half += colours[i].second;
      split = i + 1;
      if (2 * half >= total) break;
    }
    *widest = measured(colours, box.begin, split);
    boxes.push_back(measured(colours, split, box.end));
  }
  for (size_t b = 0; b < boxes.size(); ++b) {
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
      for (int k = 0; k < 3; ++k) sum[k] += uint64_t(channel(colours[i].first, k)) * colours[i].second;
      n += colours[i].second;
    }
    uint32_t c = 0;
    for (int k = 0; k < 3; ++k) c = (c << 8) | static_cast<uint32_t>((sum[k] + n / 2) / n);
    palette[b] = c;
  }
  return palette;
}

namespace {
// A colour's first slot in a table of mask + 1 (a power of two): the top
// bits of its Fibonacci hash, which every bit of the colour reaches.
size_t slot(uint32_t c, size_t mask) {
  return static_cast<size_t>((uint64_t{c} * 0x9E3779B97F4A7C15u) >> 32) & mask;
}

// The entry nearest `c` (the first of equals), remembered.
uint8_t nearest_entry(GifQuantiser& q, uint32_t c) {
  const uint32_t key = c | (1u << 24);
  size_t mask = q.nearest.size() - 1;
  size_t at = slot(c, mask);
  while (q.nearest[at].first != 0 && q.nearest[at].first != key) at = (at + 1) & mask;
  if (q.nearest[at].first == key) return q.nearest[at].second;
  uint8_t best = 0;
  uint32_t best_distance = UINT32_MAX;
  for (int e = 0; e < gif_colours; ++e)
    if (const uint32_t d = squared_distance(c, q.colours[e]); d < best_distance) {
      best_distance = d;
      best = static_cast<uint8_t>(e);
    }
  q.nearest[at] = {key, best};
  // Kept under half full, doubled when it would not be.
  if (2 * ++q.nearest_count > q.nearest.size()) {
    std::vector<std::pair<uint32_t, uint8_t>> old(q.nearest.size() * 2);
    old.swap(q.nearest);
    mask = q.nearest.size() - 1;
    for (const auto& kept : old)
      if (kept.first != 0) {
        size_t to = slot(kept.first & 0xFFFFFF, mask);
        while (q.nearest[to].first != 0) to = (to + 1) & mask;
        q.nearest[to] = kept;
      }
  }
  return best;
}
}  // namespace

void make_quantised_pal8_frame(GifQuantiser& q, const uint32_t* source, int width, int height, const uint8_t* rgb,
                               uint8_t* out, int out_width, int out_height) {
  const size_t count = static_cast<size_t>(width) * height;
  bool more = !q.made;
  for (size_t i = 0; i < count && !more; ++i) {
    const size_t before = q.seen.distinct.size();
    more = q.seen.find_or_add(source[i]) < 0 || q.seen.distinct.size() != before;
  }
  const size_t pixels = static_cast<size_t>(out_width) * out_height;
  if (more) {
    q.seen.clear();
    for (size_t i = 0; i < count; ++i) q.seen.find_or_add(source[i]);
    std::vector<uint32_t> colours(pixels);
    for (size_t i = 0; i < pixels; ++i)
      colours[i] = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
    q.colours = median_cut_palette(colours.data(), pixels);
    q.nearest.assign(1 << 16, {0, 0});
    q.nearest_count = 0;
    q.made = true;
  }
  uint32_t last = UINT32_MAX;
  uint8_t last_entry = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t c = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
    if (c != last) {
      last = c;
      last_entry = nearest_entry(q, c);
    }
    out[i] = last_entry;
  }
  std::array<uint32_t, gif_colours> entries;
  for (int e = 0; e < gif_colours; ++e) entries[e] = opaque | q.colours[e];
  std::memcpy(out + pixels, entries.data(), pal8_palette_bytes);
}
