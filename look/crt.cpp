#include "look/crt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "look/crt_params.h"
#include "pc/simd_path.h"

namespace {
// A float's bits and back (std::bit_cast, which the page's C++ library
// lacks).
uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
float float_of_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
}  // namespace

namespace {
constexpr int scan_lines = 400;  // a VGA's 70 Hz modes, whatever their rows


// Light of each 8-bit value.
const std::array<float, 256>& light_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = std::pow(static_cast<float>(v) / 255.0f, crt::gamma_in);
    return t;
  }();
  return table;
}

// The display's gamma by a table over the light's square root, whose steps
// are finer than a twentieth of an output step everywhere (dark values
// included, where the curve is steepest).
constexpr int encode_steps = 4095;
const std::array<uint8_t, encode_steps + 1>& encode_table() {
  static const std::array<uint8_t, encode_steps + 1> table = [] {
    std::array<uint8_t, encode_steps + 1> t{};
    for (int i = 0; i <= encode_steps; ++i)
      t[i] = static_cast<uint8_t>(
          std::lround(255.0 * std::pow(double(i) / encode_steps, 2.0 / double(crt::gamma_out))));
    return t;
  }();
  return table;
}

uint8_t encode(float light) {
  const float s = std::sqrt(std::clamp(light, 0.0f, 1.0f));
  return encode_table()[static_cast<int>(s * encode_steps + 0.5f)];
}

// The fast path's gamma: a table over the light's float bits, its top 18
// (sign, exponent, 9 of the mantissa), each bucket's value the reference
// encoding of its middle. A bucket spans 0.2% of light and an output step
// at least 0.86% (255 steps of l^(1/2.2)), so no bucket holds more than one
// step's edge and a value read here is within one of encode's, with no
// square root per channel.
constexpr int fine_shift = 14;
const std::vector<uint8_t>& fine_encode_table() {
  static const std::vector<uint8_t> table = [] {
    const uint32_t last = float_bits(1.0f) >> fine_shift;
    std::vector<uint8_t> t(last + 1);
    for (uint32_t k = 0; k <= last; ++k)
      t[k] = encode(std::min(float_of_bits((k << fine_shift) | (1u << (fine_shift - 1))), 1.0f));
    return t;
  }();
  return table;
}

uint32_t pack(const Light& l) {
  return (uint32_t{encode(l.r)} << 16) | (uint32_t{encode(l.g)} << 8) | encode(l.b);
}

// Where a rectangle point falls on the tube, 0..1 across and down; the
// tube bulges out towards its edges.
void warp(float& u, float& v) {
  const float x = u * 2 - 1, y = v * 2 - 1;
  u = x * (1 + crt::curvature_x * y * y) * 0.5f + 0.5f;
  v = y * (1 + crt::curvature_y * x * x) * 0.5f + 0.5f;
}

// 1 inside the tube's rounded rectangle, fading to 0 over its edge.
inline float tube_edge(float u, float v) {
  const float dx = (0.5f - std::abs(u - 0.5f)) * (4.0f / 3.0f), dy = 0.5f - std::abs(v - 0.5f);
  const float qx = std::max(crt::corner_radius - dx, 0.0f), qy = std::max(crt::corner_radius - dy, 0.0f);
  if (qx == 0 && qy == 0) return std::min(crt::corner_radius / crt::corner_softness, 1.0f);  // away from the edges
  const float inside = crt::corner_radius - std::sqrt(qx * qx + qy * qy);
  return std::clamp(inside / crt::corner_softness, 0.0f, 1.0f);
}

inline const float* texel(const std::vector<float>& plane, const CrtSource& s, int x, int y) {
  x = std::clamp(x, 0, s.width - 1);
  y = std::clamp(y, 0, s.height - 1);
  return plane.data() + (static_cast<size_t>(y) * s.width + x) * 3;
}

// A beam's profile: its light at `d` scan lines from its centre, for light
// `c` at its centre. A smooth bump whose half-width grows with c, zero at
// and past the half-width, so only the two nearest lines ever reach a point.
float beam(float c, float d) {
  const float w = crt::beam_width_dark + (crt::beam_width_bright - crt::beam_width_dark) * c;
  const float k = std::max(0.0f, 1.0f - (d * d) / (w * w));
  return c * k * k;
}

// The aperture grille: screen column x passes its own primary in full and
// the other two dimmed.
float mask(int x, int primary) { return x % 3 == primary ? 1.0f : crt::mask_dark; }
}  // namespace

int crt_line_rows(int height) { return std::max(1, scan_lines / std::max(height, 1)); }

void prepare_crt_source(CrtSource& s, const uint32_t* pixels, int width, int height) {
  s.width = width;
  s.height = height;
  s.line_rows = crt_line_rows(height);
  const size_t n = static_cast<size_t>(width) * height;
  s.light.resize(n * 3);
  const std::array<float, 256>& light = light_table();
  for (size_t i = 0; i < n; ++i) {
    s.light[3 * i] = light[(pixels[i] >> 16) & 0xFF];
    s.light[3 * i + 1] = light[(pixels[i] >> 8) & 0xFF];
    s.light[3 * i + 2] = light[pixels[i] & 0xFF];
  }
  // The glow: the light blurred across, then down, each edge pixel
  // repeated outwards, kept as an 8-bit texture keeps it. Each sum runs
  // over its taps in order, over a row with its edges repeated (across)
  // or over rows picked with the edge rows repeated (down), so that a row
  // is one loop the compiler makes vector code of.
  const size_t row3 = static_cast<size_t>(width) * 3;
  std::vector<float> padded(row3 + 6 * crt::bloom_radius);
  std::vector<float> across(n * 3);
  for (int y = 0; y < height; ++y) {
    const float* in = s.light.data() + y * row3;
    for (int x = -crt::bloom_radius; x < width + crt::bloom_radius; ++x)
      for (int c = 0; c < 3; ++c)
        padded[static_cast<size_t>(x + crt::bloom_radius) * 3 + c] = in[std::clamp(x, 0, width - 1) * 3 + c];
    float* __restrict out = across.data() + y * row3;
    const float* __restrict p = padded.data();
    for (size_t i = 0; i < row3; ++i) {
      float sum = 0;
      for (int k = 0; k <= 2 * crt::bloom_radius; ++k) sum += crt::bloom_taps[k] * p[i + 3 * k];
      out[i] = sum;
    }
  }
  s.bloom.resize(n * 3);
  for (int y = 0; y < height; ++y) {
    const float* rows[2 * crt::bloom_radius + 1];
    for (int j = -crt::bloom_radius; j <= crt::bloom_radius; ++j)
      rows[j + crt::bloom_radius] = across.data() + std::clamp(y + j, 0, height - 1) * row3;
    float* __restrict out = s.bloom.data() + y * row3;
    for (size_t i = 0; i < row3; ++i) {
      float sum = 0;
      for (int k = 0; k <= 2 * crt::bloom_radius; ++k) sum += crt::bloom_taps[k] * rows[k][i];
      float v = sum / (crt::bloom_tap_sum * crt::bloom_tap_sum);
      v = v < 0 ? 0.0f : v > 1 ? 1.0f : v;
      // std::round of x = 255v >= 0 in steps the compiler makes vector code
      // of: its whole part, and one more when the rest (exact) is a half or more.
      const float x = v * 255.0f;
      const int32_t whole = static_cast<int32_t>(x);
      const int32_t up = x - static_cast<float>(whole) >= 0.5f ? 1 : 0;
      out[i] = static_cast<float>(whole + up) / 255.0f;
    }
  }
  const int bw = width + 2, bh = height + 2;
  s.bordered_stride = bw * 4;
  s.bordered_light.resize(static_cast<size_t>(bw) * bh * 4);
  s.bordered_bloom.resize(s.bordered_light.size());
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const size_t at = (static_cast<size_t>(y) * bw + x) * 4;
      const float* g = texel(s.bloom, s, x - 1, y - 1);
      const float* l = texel(s.light, s, x - 1, y - 1);
      const bool shown = y >= 1 && y <= height;
      for (int c = 0; c < 3; ++c) {
        s.bordered_bloom[at + c] = g[c];
        s.bordered_light[at + c] = shown ? l[c] : 0.0f;
      }
      s.bordered_bloom[at + 3] = 0;
      s.bordered_light[at + 3] = 0;
    }
}

uint8_t crt_encode(float light) { return encode(light); }

Light crt_light(const CrtSource& s, int x, int y, int width, int height, bool curved) {
  float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
  float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
  float edge = 1;
  if (curved) {
    warp(u, v);
    edge = tube_edge(u, v);
    if (edge <= 0) return {0, 0, 0};
  }
  // Along the line: between the two nearest pixels, most of the way sharp.
  const float sx = u * static_cast<float>(s.width) - 0.5f, fx = std::floor(sx);
  const float t = std::clamp((sx - fx - 0.5f) * crt::horizontal_sharpness + 0.5f, 0.0f, 1.0f);
  const int x0 = static_cast<int>(fx);
  // Down: the nearest scan line and the one on the other side of the gap.
  const int lines = s.height * s.line_rows;
  const float sy = v * static_cast<float>(lines), fy = std::floor(sy);
  const int n = static_cast<int>(fy);
  const float d0 = sy - fy - 0.5f;
  const int m = d0 < 0 ? n - 1 : n + 1;
  const float d1 = sy - static_cast<float>(m) - 0.5f;
  float out[3] = {0, 0, 0};
  for (const auto& [line, d] : {std::pair{n, d0}, std::pair{m, d1}}) {
    if (line < 0 || line >= lines) continue;
    const float* a = texel(s.light, s, x0, line / s.line_rows);
    const float* b = texel(s.light, s, x0 + 1, line / s.line_rows);
    for (int c = 0; c < 3; ++c) out[c] += beam(a[c] + (b[c] - a[c]) * t, d);
  }
  // The glow, bilinear over the blurred picture.
  const float bx = u * static_cast<float>(s.width) - 0.5f, by = v * static_cast<float>(s.height) - 0.5f;
  const float bfx = std::floor(bx), bfy = std::floor(by), tx = bx - bfx, ty = by - bfy;
  const int bx0 = static_cast<int>(bfx), by0 = static_cast<int>(bfy);
  const float* g00 = texel(s.bloom, s, bx0, by0);
  const float* g10 = texel(s.bloom, s, bx0 + 1, by0);
  const float* g01 = texel(s.bloom, s, bx0, by0 + 1);
  const float* g11 = texel(s.bloom, s, bx0 + 1, by0 + 1);
  for (int c = 0; c < 3; ++c) {
    const float top = g00[c] + (g10[c] - g00[c]) * tx, bottom = g01[c] + (g11[c] - g01[c]) * tx;
    const float glow = top + (bottom - top) * ty;
    out[c] = std::clamp((crt::beam_gain * out[c] * mask(x, c) + crt::bloom_strength * glow) * edge, 0.0f, 1.0f);
  }
  return {out[0], out[1], out[2]};
}

void draw_crt_reference(const CrtSource& s, bool curved, PictureRect rect, const WindowPixels& window) {
  clear_outside(window, rect);
  for (int y = 0; y < rect.height; ++y) {
    uint32_t* row = window.pixels + static_cast<size_t>(rect.y + y) * window.pitch + rect.x;
    for (int x = 0; x < rect.width; ++x) row[x] = pack(crt_light(s, x, y, rect.width, rect.height, curved));
  }
}

// The fast path works a row of the rectangle at a time, in arrays of
// floats that the compiler makes vector code of: first each pixel's two
// scan lines' light and the glow are gathered (for the flat tube from
// picture rows resampled across once, since a row meets the same lines at
// the same distances all along and a column the same pixels all down; for
// the curved one pixel by pixel), then the beam, grille, glow and gamma
// are the reference's arithmetic over the whole row.
namespace {
struct RowWork {
  std::vector<float> a, b;       // the two scan lines' light across, per channel
  std::vector<float> da, db;     // their squared distances, per channel
  std::vector<float> glow;       // the glow, per channel
  std::vector<float> grille;     // beam gain times the mask, per channel
  std::vector<float> edge;       // the tube's edge, per channel
  std::vector<int32_t> encoded;  // the gamma table's index, per channel
  void resize(size_t n3) {
    // One float to spare: a pixel's four-float store reaches into the next.
    for (auto* v : {&a, &b, &da, &db, &glow, &grille, &edge}) v->resize(n3 + 1);
    encoded.resize(n3);
  }
};

// The beam, grille, glow and edge of a row's channels [from, to), then the
// display's gamma. The flat tube's row has one distance to each line all
// along (`Flat`); within the curved tube's edges (`Edge` false) the edge is 1.
template <bool Flat, bool Edge = !Flat>
__attribute__((always_inline)) inline void finish_row_body(RowWork& r, const float* __restrict a,
                                                           const float* __restrict b, float da_flat, float db_flat,
                                                           size_t from, size_t to, uint32_t* out) {
  constexpr float wd = crt::beam_width_dark, wspan = crt::beam_width_bright - crt::beam_width_dark;
  const float* __restrict da = r.da.data();
  const float* __restrict db = r.db.data();
  const float* __restrict glow = r.glow.data();
  const float* __restrict grille = r.grille.data();
  const float* __restrict edge = r.edge.data();
  int32_t* __restrict encoded = r.encoded.data();
  for (size_t i = from; i < to; ++i) {
    const float dda = Flat ? da_flat : da[i], ddb = Flat ? db_flat : db[i];
    const float ca = a[i], wa = wd + wspan * ca, qa = 1.0f - dda / (wa * wa), ka = qa > 0 ? qa : 0.0f;
    const float cb = b[i], wb = wd + wspan * cb, qb = 1.0f - ddb / (wb * wb), kb = qb > 0 ? qb : 0.0f;
    float light = (ca * ka * ka + cb * kb * kb) * grille[i] + crt::bloom_strength * glow[i];
    if (Edge) light *= edge[i];
    light = light > 0 ? light : 0.0f;
    light = light < 1 ? light : 1.0f;
    encoded[i] = static_cast<int32_t>(float_bits(light) >> fine_shift);
  }
  const uint8_t* table = fine_encode_table().data();
  for (size_t x = from / 3; x < to / 3; ++x)
    out[x] = (uint32_t{table[encoded[3 * x]]} << 16) | (uint32_t{table[encoded[3 * x + 1]]} << 8) |
             table[encoded[3 * x + 2]];
}

// The same loop made with AVX2's eight lanes where the CPU has them: the
// same operations in the same order, so the same values.
template <bool Flat>
void finish_row_portable(RowWork& r, const float* a, const float* b, float da, float db, size_t n3, uint32_t* out) {
  finish_row_body<Flat>(r, a, b, da, db, 0, n3, out);
}
#if defined(__x86_64__)
template <bool Flat>
__attribute__((target("avx2"))) void finish_row_avx2(RowWork& r, const float* a, const float* b, float da, float db,
                                                     size_t n3, uint32_t* out) {
  finish_row_body<Flat>(r, a, b, da, db, 0, n3, out);
}
#endif

template <bool Flat>
void finish_row(SimdPath path, RowWork& r, const float* a, const float* b, float da, float db, size_t n3,
                uint32_t* out) {
#if defined(__x86_64__)
  if (path == SimdPath::avx2) return finish_row_avx2<Flat>(r, a, b, da, db, n3, out);
#else
  (void)path;
#endif
  finish_row_portable<Flat>(r, a, b, da, db, n3, out);
}

// The curved tube's row in two passes. First its geometry, pixel by pixel
// in arrays the compiler makes vector code of: where each pixel falls on
// the tube, its edge, its two scan lines and the glow's rows. Then the
// gather: each texel is four floats (three channels and a spare) in
// copies of the light and glow with a border around, so one vector
// operation is a channel-wise step of the reference's, the border's
// repeated edges and black lines standing in for its clamps and skipped
// lines (a line of no light adds a beam of 0), and no pixel needs a branch.
using Texel = float __attribute__((vector_size(16)));

// The bordered planes as the gathers read them.
struct CurvedPlanes {
  int stride;
  const float* light;
  const float* bloom;
};

// A row's pixels on the tube: their edge, weights and squared distances to
// their two scan lines, and where their texels start in the bordered planes.
struct CurvedGeometry {
  std::vector<float> edge, t, tx, ty, d0, d1;
  std::vector<int32_t> near_at, far_at, glow_at;
  void resize(size_t w) {
    for (auto* v : {&edge, &t, &tx, &ty, &d0, &d1}) v->resize(w);
    for (auto* v : {&near_at, &far_at, &glow_at}) v->resize(w);
  }
};
// warp's arithmetic, split: across from the row's widening, down from the
// column's bulge (1 + curvature_y cx², once per column).
__attribute__((always_inline)) inline float tube_across(float cx, float widen) { return cx * widen * 0.5f + 0.5f; }
__attribute__((always_inline)) inline float tube_down(float down, float bulge) { return down * bulge * 0.5f + 0.5f; }

// tube_edge at a tube point, and whether the point is clear of the edges
// (where the edge is 1).
__attribute__((always_inline)) inline float tube_edge_at(float u, float v, bool& clear) {
  const float dx = (0.5f - std::fabs(u - 0.5f)) * (4.0f / 3.0f), dy = 0.5f - std::fabs(v - 0.5f);
  const float qx0 = crt::corner_radius - dx, qy0 = crt::corner_radius - dy;
  clear = !(qx0 > 0) && !(qy0 > 0);
  const float qx = qx0 > 0 ? qx0 : 0.0f, qy = qy0 > 0 ? qy0 : 0.0f;
  const float e0 = (crt::corner_radius - std::sqrt(qx * qx + qy * qy)) / crt::corner_softness;
  return e0 < 0 ? 0.0f : e0 > 1 ? 1.0f : e0;
}

// The planes' shape as the geometry needs it.
struct CurvedShape {
  float width, height, lines;
  int32_t line_rows, line_count, stride;
};

__attribute__((always_inline)) inline Texel load_texel(const float* p) {
  Texel t;
  std::memcpy(&t, p, sizeof t);
  return t;
}
// Stores four floats at p: the spare lane lands on the next pixel's first
// channel, which that pixel writes after (the rows have one float to spare).
__attribute__((always_inline)) inline void store_texel(float* p, Texel t) { std::memcpy(p, &t, sizeof t); }

// Where each pixel of a row falls: on the tube, its edge, scan lines and the glow's rows.
__attribute__((always_inline)) inline void curved_geometry_body(float* __restrict tt, float* __restrict tx,
                          float* __restrict ty, float* __restrict d0, float* __restrict d1,
                          int32_t* __restrict near_at, int32_t* __restrict far_at, int32_t* __restrict glow_at,
                          const float* __restrict across, const float* __restrict bulge,
                          int w, float down, float widen, CurvedShape shape) {
  const float width = shape.width, height = shape.height, lines = shape.lines;
  const int32_t row_magic = ((1 << 20) + shape.line_rows - 1) / shape.line_rows;
  const int32_t line_count = shape.line_count, stride = shape.stride;
  const int32_t last_x = stride / 4 - 2, last_y = static_cast<int32_t>(height);
  for (int x = 0; x < w; ++x) {
    const float cx = across[x];
    const float uu = tube_across(cx, widen), vv = tube_down(down, bulge[x]);
    const float sx = uu * width - 0.5f, fx = std::floor(sx);
    const float q = (sx - fx - 0.5f) * crt::horizontal_sharpness + 0.5f;
    tt[x] = q < 0 ? 0.0f : q > 1 ? 1.0f : q;
    tx[x] = sx - fx;
    // Off the tube (edge 0, which leaves the pixel black) a point may fall
    // outside the picture: the texels read are clamped into the planes.
    const int32_t texel_x = static_cast<int32_t>(fx) + 1;
    const int32_t column = (texel_x < 0 ? 0 : texel_x > last_x ? last_x : texel_x) * 4;
    const float sy = vv * lines, fy = std::floor(sy);
    const int32_t n = static_cast<int32_t>(fy);
    const float a = sy - fy - 0.5f;
    const int32_t m = a < 0 ? n - 1 : n + 1;
    const float b = sy - static_cast<float>(m) - 0.5f;
    d0[x] = a * a;
    d1[x] = b * b;
    // A line's picture row: n / line_rows as a multiply and shift, exact
    // while n * line_rows < 2^20 (lines and rows number a few hundred); a
    // line off the picture reads the black row above it.
    const int32_t n_row = (n * row_magic) >> 20, m_row = (m * row_magic) >> 20;
    near_at[x] = ((n >= 0) & (n < line_count)) ? (n_row + 1) * stride + column : column;
    far_at[x] = ((m >= 0) & (m < line_count)) ? (m_row + 1) * stride + column : column;
    const float by = vv * height - 0.5f, bfy = std::floor(by);
    ty[x] = by - bfy;
    const int32_t glow_y = static_cast<int32_t>(bfy) + 1;
    glow_at[x] = (glow_y < 0 ? 0 : glow_y > last_y ? last_y : glow_y) * stride + column;
  }
}

void curved_geometry_portable(float* __restrict tt, float* __restrict tx,
                          float* __restrict ty, float* __restrict d0, float* __restrict d1,
                          int32_t* __restrict near_at, int32_t* __restrict far_at, int32_t* __restrict glow_at,
                          const float* __restrict across, const float* __restrict bulge, int w, float down, float widen,
                              CurvedShape shape) {
  curved_geometry_body(tt, tx, ty, d0, d1, near_at, far_at, glow_at, across, bulge, w, down, widen, shape);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void curved_geometry_avx2(float* __restrict tt, float* __restrict tx,
                          float* __restrict ty, float* __restrict d0, float* __restrict d1,
                          int32_t* __restrict near_at, int32_t* __restrict far_at, int32_t* __restrict glow_at,
                          const float* __restrict across, const float* __restrict bulge, int w, float down,
                                                          float widen, CurvedShape shape) {
  curved_geometry_body(tt, tx, ty, d0, d1, near_at, far_at, glow_at, across, bulge, w, down, widen, shape);
}
#endif

__attribute__((always_inline)) inline void curved_row_body([[maybe_unused]] SimdPath path, const CrtSource& s, const CurvedPlanes& p, CurvedGeometry& g,
                                                           RowWork& r, const float* across,
                                                           const float* bulge, int w, float v, uint32_t* out) {
  const int lines = s.height * s.line_rows;
  const float down = v * 2 - 1;
  const float widen = 1 + crt::curvature_x * down * down;
  const CurvedShape shape{static_cast<float>(s.width), static_cast<float>(s.height), static_cast<float>(lines),
                          s.line_rows, lines, p.stride};
#if defined(__x86_64__)
  if (path == SimdPath::avx2)
    curved_geometry_avx2(g.t.data(), g.tx.data(), g.ty.data(), g.d0.data(), g.d1.data(),
                         g.near_at.data(), g.far_at.data(), g.glow_at.data(), across, bulge, w, down, widen, shape);
  else
#endif
    curved_geometry_portable(g.t.data(), g.tx.data(), g.ty.data(), g.d0.data(), g.d1.data(),
                         g.near_at.data(), g.far_at.data(), g.glow_at.data(), across, bulge, w, down, widen, shape);
  // The edge is 1 on the tube clear of its edges, which on a row is one
  // run of columns (the distances to the edges rise and then fall across,
  // and rounding keeps them so): worked out from each end until that run.
  float* const ge_out = g.edge.data();
  int clear_from = 0, clear_to = w;
  bool clear = false;
  for (; clear_from < w; ++clear_from) {
    const float e = tube_edge_at(tube_across(across[clear_from], widen), tube_down(down, bulge[clear_from]), clear);
    if (clear) break;
    ge_out[clear_from] = e;
  }
  for (; clear_to > clear_from; --clear_to) {
    const float e = tube_edge_at(tube_across(across[clear_to - 1], widen), tube_down(down, bulge[clear_to - 1]), clear);
    if (clear) break;
    ge_out[clear_to - 1] = e;
  }
  // Off the tube a pixel is black; on it (edge above 0) its point is inside
  // the picture, so every index below falls within the bordered planes.
  const float* light = p.light;
  const float* bloom = p.bloom;
  const int stride = p.stride;
  // The arrays' starts held in locals: stores through float pointers could
  // otherwise be the vectors' own fields, reloaded every pixel.
  float* const ra = r.a.data();
  float* const rb = r.b.data();
  float* const rglow = r.glow.data();
  float* const redge = r.edge.data();
  float* const rda = r.da.data();
  float* const rdb = r.db.data();
  const float* const ge = g.edge.data();
  const float* const gt = g.t.data();
  const float* const gtx = g.tx.data();
  const float* const gty = g.ty.data();
  const float* const gd0 = g.d0.data();
  const float* const gd1 = g.d1.data();
  const int32_t* const gnear = g.near_at.data();
  const int32_t* const gfar = g.far_at.data();
  const int32_t* const gglow = g.glow_at.data();
  // Three loops, each with few enough arrays that their pointers stay in
  // registers.
  for (int x = 0; x < clear_from; ++x) {
    const float e = ge[x];
    store_texel(redge + 3 * static_cast<size_t>(x), Texel{e, e, e, e});
  }
  for (int x = clear_to; x < w; ++x) {
    const float e = ge[x];
    store_texel(redge + 3 * static_cast<size_t>(x), Texel{e, e, e, e});
  }
  for (int x = 0; x < w; ++x) {
    const size_t at = 3 * static_cast<size_t>(x);
    const float d0 = gd0[x], d1 = gd1[x];
    store_texel(rda + at, Texel{d0, d0, d0, d0});
    store_texel(rdb + at, Texel{d1, d1, d1, d1});
    const float t = gt[x];
    const float* ln = light + gnear[x];
    const float* lm = light + gfar[x];
    const Texel an = load_texel(ln), bn = load_texel(ln + 4), am = load_texel(lm), bm = load_texel(lm + 4);
    store_texel(ra + at, an + (bn - an) * t);
    store_texel(rb + at, am + (bm - am) * t);
  }
  for (int x = 0; x < w; ++x) {
    const size_t at = 3 * static_cast<size_t>(x);
    const float tx = gtx[x], ty = gty[x];
    const float* g0 = bloom + gglow[x];
    const Texel g00 = load_texel(g0), g10 = load_texel(g0 + 4);
    const Texel g01 = load_texel(g0 + stride), g11 = load_texel(g0 + stride + 4);
    const Texel top = g00 + (g10 - g00) * tx, bottom = g01 + (g11 - g01) * tx;
    store_texel(rglow + at, top + (bottom - top) * ty);
  }
  const size_t from = 3 * static_cast<size_t>(clear_from), to = 3 * static_cast<size_t>(clear_to);
  finish_row_body<false>(r, r.a.data(), r.b.data(), 0, 0, 0, from, out);
  finish_row_body<false, false>(r, r.a.data(), r.b.data(), 0, 0, from, to, out);
  finish_row_body<false>(r, r.a.data(), r.b.data(), 0, 0, to, 3 * static_cast<size_t>(w), out);
}

void curved_row_portable(SimdPath path, const CrtSource& s, const CurvedPlanes& p, CurvedGeometry& g, RowWork& r,
                         const float* across, const float* bulge, int w, float v, uint32_t* out) {
  curved_row_body(path, s, p, g, r, across, bulge, w, v, out);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void curved_row_avx2(SimdPath path, const CrtSource& s, const CurvedPlanes& p, CurvedGeometry& g,
                                                     RowWork& r, const float* across, const float* bulge, int w, float v, uint32_t* out) {
  curved_row_body(path, s, p, g, r, across, bulge, w, v, out);
}
#endif

void curved_row(SimdPath path, const CrtSource& s, const CurvedPlanes& p, CurvedGeometry& g, RowWork& r,
                const float* across, const float* bulge, int w, float v, uint32_t* out) {
#if defined(__x86_64__)
  if (path == SimdPath::avx2) return curved_row_avx2(path, s, p, g, r, across, bulge, w, v, out);
#else
  (void)path;
#endif
  curved_row_portable(path, s, p, g, r, across, bulge, w, v, out);
}

}  // namespace

void draw_crt(const CrtSource& s, bool curved, PictureRect rect, const WindowPixels& window, SimdPath path) {
  clear_outside(window, rect);
  if (rect.width <= 0 || rect.height <= 0) return;
  const int w = rect.width;
  const size_t n3 = static_cast<size_t>(w) * 3;
  const int lines = s.height * s.line_rows;
  RowWork r;
  r.resize(n3);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c) r.grille[3 * x + c] = crt::beam_gain * mask(x, c);
  // Across, per column: the flat tube's pixels and weights.
  std::vector<int> beam_x0(w);
  std::vector<float> beam_t(w), glow_t(w), across(w);
  for (int x = 0; x < w; ++x) {
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
    const float sx = u * static_cast<float>(s.width) - 0.5f, fx = std::floor(sx);
    beam_x0[x] = static_cast<int>(fx);
    beam_t[x] = std::clamp((sx - fx - 0.5f) * crt::horizontal_sharpness + 0.5f, 0.0f, 1.0f);
    glow_t[x] = sx - fx;
    across[x] = u * 2 - 1;
  }
  auto resample = [&](const std::vector<float>& plane, const std::vector<float>& t, int row,
                      std::vector<float>& out) {
    out.resize(n3);
    for (int x = 0; x < w; ++x) {
      const float* p = texel(plane, s, beam_x0[x], row);
      const float* q = texel(plane, s, beam_x0[x] + 1, row);
      for (int c = 0; c < 3; ++c) out[3 * x + c] = p[c] + (q[c] - p[c]) * t[x];
    }
  };
  // Resampled picture rows, kept while consecutive rectangle rows read them.
  struct Held {
    int row = -1;
    std::vector<float> values;
  };
  std::array<Held, 2> beams, glows;
  auto held = [&](std::array<Held, 2>& cache, const std::vector<float>& plane, const std::vector<float>& t, int row,
                  int keep) -> const std::vector<float>& {
    for (Held& h : cache)
      if (h.row == row) return h.values;
    Held& h = cache[0].row == keep ? cache[1] : cache[0];
    resample(plane, t, row, h.values);
    h.row = row;
    return h.values;
  };
  const CurvedPlanes planes{s.bordered_stride, s.bordered_light.data(), s.bordered_bloom.data()};
  CurvedGeometry geometry;
  std::vector<float> bulge;
  if (curved) {
    geometry.resize(static_cast<size_t>(w));
    bulge.resize(w);
    for (int x = 0; x < w; ++x) bulge[x] = 1 + crt::curvature_y * across[x] * across[x];
  }
  // Picture rows of no light and no glow. A row of the rectangle that reads
  // only such rows is black (the reference's sum is 0 there, sent as 0),
  // as the fire screen's top and bottom are: it is filled, not worked out.
  std::vector<uint8_t> dark(static_cast<size_t>(s.height));
  const size_t picture_row3 = static_cast<size_t>(s.width) * 3;
  for (int row = 0; row < s.height; ++row) {
    const float* light = s.light.data() + row * picture_row3;
    const float* bloom = s.bloom.data() + row * picture_row3;
    bool none = true;
    for (size_t i = 0; i < picture_row3 && none; ++i) none = light[i] == 0 && bloom[i] == 0;
    dark[row] = none;
  }
  auto all_dark = [&](int from, int to) {
    for (int row = std::max(from, 0); row <= std::min(to, s.height - 1); ++row)
      if (!dark[row]) return false;
    return true;
  };
  // The curved tube's rows bow: a row's points lie between its bulge's least
  // and most, the columns' (the table's ends and middle).
  float least_bulge = 1, most_bulge = 1;
  for (const float b : bulge) {
    least_bulge = std::min(least_bulge, b);
    most_bulge = std::max(most_bulge, b);
  }
  for (int y = 0; y < rect.height; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(rect.height);
    uint32_t* out = window.pixels + static_cast<size_t>(rect.y + y) * window.pitch + rect.x;
    if (curved) {
      // Its picture rows: those of its lines (a row and a line either side)
      // and of its glow (a row either side), two rows more for rounding.
      const float down = v * 2 - 1;
      const float v0 = down * least_bulge * 0.5f + 0.5f, v1 = down * most_bulge * 0.5f + 0.5f;
      const float h = static_cast<float>(s.height);
      if (all_dark(static_cast<int>(std::floor(std::min(v0, v1) * h)) - 3,
                   static_cast<int>(std::floor(std::max(v0, v1) * h)) + 3)) {
        std::fill(out, out + w, 0u);
        continue;
      }
    }
    if (!curved) {
      const float sy = v * static_cast<float>(lines), fy = std::floor(sy);
      const int n = static_cast<int>(fy);
      const float d0 = sy - fy - 0.5f;
      const int m = d0 < 0 ? n - 1 : n + 1;
      const float d1 = sy - static_cast<float>(m) - 0.5f;
      const bool m_shown = m >= 0 && m < lines;
      const int n_row = n / s.line_rows, m_row = m_shown ? m / s.line_rows : -1;
      const float by = v * static_cast<float>(s.height) - 0.5f, bfy = std::floor(by), ty = by - bfy;
      const int g0 = std::clamp(static_cast<int>(bfy), 0, s.height - 1);
      const int g1 = std::clamp(static_cast<int>(bfy) + 1, 0, s.height - 1);
      if (dark[n_row] && (!m_shown || dark[m_row]) && dark[g0] && dark[g1]) {
        std::fill(out, out + w, 0u);
        continue;
      }
      const std::vector<float>& a = held(beams, s.light, beam_t, n_row, m_row);
      // A line past the picture's edge: the second line's light is none.
      const std::vector<float>& b = m_shown ? held(beams, s.light, beam_t, m_row, n_row) : r.b;
      const std::vector<float>& top = held(glows, s.bloom, glow_t, g0, g1);
      const std::vector<float>& bottom = held(glows, s.bloom, glow_t, g1, g0);
      for (size_t i = 0; i < n3; ++i) r.glow[i] = top[i] + (bottom[i] - top[i]) * ty;
      finish_row<true>(path, r, a.data(), b.data(), d0 * d0, d1 * d1, n3, out);
      continue;
    }
    curved_row(path, s, planes, geometry, r, across.data(), bulge.data(), w, v, out);
  }
}
