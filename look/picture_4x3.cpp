#include "look/picture_4x3.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

std::vector<ScaleTap> scale_taps(int out, int mid, int factor, bool smooth) {
  std::vector<ScaleTap> t(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    if (!smooth) {
      const int m = static_cast<int>(int64_t{i} * mid / out);
      t[i] = {m / factor, m / factor, 0};
      continue;
    }
    // Centre of output pixel i on the enlarged grid, in 256ths.
    int64_t p = (int64_t{2 * i + 1} * mid * 256) / (int64_t{2} * out) - 128;
    p = std::max<int64_t>(p, 0);
    const int m0 = static_cast<int>(p >> 8);
    const int m1 = std::min(m0 + 1, mid - 1);
    t[i] = {m0 / factor, m1 / factor, static_cast<int>(p & 255)};
  }
  return t;
}

int whole_factor(int out, int in) { return std::max(1, out / in); }

namespace {
// A pixel's three channels in three 16-bit lanes of one word: red, green,
// blue from the top. A lane's blend v(a)*(256-w) + v(b)*w stays below 2^16,
// so one multiply per tap blends all three and no lane carries into another.
uint64_t spread_channels(uint32_t c) {
  return (uint64_t{c & 0xFF0000} << 16) | (uint64_t{c & 0xFF00} << 8) | (c & 0xFF);
}

// One source row blended across: channel values v(a)*(256-w) + v(b)*w for
// each output column, whole numbers below 2^16.
void blend_columns(const uint32_t* row, int width, const std::vector<ScaleTap>& columns, std::vector<uint64_t>& spread,
                   uint16_t* out) {
  spread.resize(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) spread[x] = spread_channels(row[x]);
  for (const ScaleTap& col : columns) {
    const uint64_t h = spread[col.a] * static_cast<uint64_t>(256 - col.weight) +
                       spread[col.b] * static_cast<uint64_t>(col.weight);
    out[0] = static_cast<uint16_t>(h >> 32);
    out[1] = static_cast<uint16_t>(h >> 16);
    out[2] = static_cast<uint16_t>(h);
    out += 3;
  }
}

// An output row of one blended source row: (upper * 256 + 32768) >> 16, the
// reference's sum with the lower row weighed 0. In blocks of 16, which the
// compiler makes vector code of.
void round_row(const uint16_t* __restrict upper, uint8_t* __restrict out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (size_t k = i; k < i + 16; ++k) out[k] = static_cast<uint8_t>((upper[k] + 128u) >> 8);
  for (; i < n; ++i) out[i] = static_cast<uint8_t>((upper[i] + 128u) >> 8);
}

// An output row between two blended source rows, the lower weighed w1.
void blend_rows(const uint16_t* __restrict upper, const uint16_t* __restrict lower, uint32_t w1,
                uint8_t* __restrict out, size_t n) {
  const uint32_t w0 = 256 - w1;
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (size_t k = i; k < i + 16; ++k) out[k] = static_cast<uint8_t>((upper[k] * w0 + lower[k] * w1 + 32768u) >> 16);
  for (; i < n; ++i) out[i] = static_cast<uint8_t>((upper[i] * w0 + lower[i] * w1 + 32768u) >> 16);
}
}  // namespace

void present_4x3_reference(const uint32_t* pixels, int width, int height, uint8_t* rgb, int out_width,
                           int out_height, bool smooth) {
  const int fx = whole_factor(out_width, width), fy = whole_factor(out_height, height);
  const std::vector<ScaleTap> columns = scale_taps(out_width, width * fx, fx, smooth);
  const std::vector<ScaleTap> rows = scale_taps(out_height, height * fy, fy, smooth);

  uint8_t* out = rgb;
  for (const ScaleTap& row : rows) {
    const uint32_t* top = pixels + static_cast<size_t>(row.a) * width;
    const uint32_t* bottom = pixels + static_cast<size_t>(row.b) * width;
    for (const ScaleTap& col : columns) {
      const uint32_t c00 = top[col.a], c01 = top[col.b], c10 = bottom[col.a], c11 = bottom[col.b];
      for (int shift = 16; shift >= 0; shift -= 8) {
        const int v00 = (c00 >> shift) & 0xFF, v01 = (c01 >> shift) & 0xFF;
        const int v10 = (c10 >> shift) & 0xFF, v11 = (c11 >> shift) & 0xFF;
        const int upper = v00 * (256 - col.weight) + v01 * col.weight;
        const int lower = v10 * (256 - col.weight) + v11 * col.weight;
        *out++ = static_cast<uint8_t>((upper * (256 - row.weight) + lower * row.weight + 32768) >> 16);
      }
    }
  }
}

// The reference's sums in another order. Its `upper` and `lower` are exact
// whole numbers that depend only on the source row, so each source row is
// blended across once and shared by every output row that reads it; output
// rows whose taps repeat the row above (most of them, after the whole-factor
// step) are copies of it.
void present_4x3(const uint32_t* pixels, int width, int height, uint8_t* rgb, int out_width, int out_height,
                 bool smooth) {
  const int fx = whole_factor(out_width, width), fy = whole_factor(out_height, height);
  const std::vector<ScaleTap> columns = scale_taps(out_width, width * fx, fx, smooth);
  const std::vector<ScaleTap> rows = scale_taps(out_height, height * fy, fy, smooth);
  const size_t row_bytes = static_cast<size_t>(out_width) * 3;

  std::vector<uint16_t> upper(row_bytes), lower(row_bytes);  // source rows blended across
  int upper_row = -1, lower_row = -1;                        // which ones they hold
  std::vector<uint64_t> spread;
  auto blended = [&](std::vector<uint16_t>& into, int& held, int source_row) {
    if (held == source_row) return;
    blend_columns(pixels + static_cast<size_t>(source_row) * width, width, columns, spread, into.data());
    held = source_row;
  };
  ScaleTap previous{-1, -1, 0};
  uint8_t* out = rgb;
  for (ScaleTap row : rows) {
    // A row read from one source row is the same whatever its weight.
    if (row.a == row.b) row.weight = 0;
    if (row.weight == 0) row.b = row.a;
    if (row.a == previous.a && row.b == previous.b && row.weight == previous.weight) {
      std::memcpy(out, out - row_bytes, row_bytes);
    } else {
      if (lower_row == row.a) {
        std::swap(upper, lower);
        std::swap(upper_row, lower_row);
      }
      blended(upper, upper_row, row.a);
      if (row.weight == 0) {
        round_row(upper.data(), out, row_bytes);
      } else {
        blended(lower, lower_row, row.b);
        blend_rows(upper.data(), lower.data(), static_cast<uint32_t>(row.weight), out, row_bytes);
      }
    }
    previous = row;
    out += row_bytes;
  }
}
