#include <cstring>

#include "fire/fire.h"
#include "music/music_control.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace fire_geometry;

namespace {
// Screen row 165 + d shows buffer row 140 + d * scale / 128, d = -140..6.
constexpr int fixed_screen_row = band_first_screen_row + zoom_centre_row;  // 165
constexpr int first_d = -zoom_centre_row;                                   // screen row 25
constexpr int last_d = FireBuffer::shown_rows - 1 - zoom_centre_row;        // screen row 171

// Both divisions by 128 round toward minus infinity: an arithmetic shift of
// the signed product (at most 160 * 128 in magnitude, so it fits 16 bits).
constexpr int scale_down(int value, int16_t scale) { return (value * scale) >> 7; }
}  // namespace

void build_column_table(int16_t scale, std::array<int16_t, 320>& table) {
  for (int x = 0; x < vga::screen_width; ++x)
    table[x] = static_cast<int16_t>(zoom_centre_column + scale_down(x - zoom_centre_column, scale));
}

int zoom_source_row(int d, int16_t scale) { return zoom_centre_row + scale_down(d, scale); }

void draw_zoom_frame_reference(const FireBuffer& fire, int16_t scale, uint8_t* frame_buffer) {
  std::array<int16_t, 320> column_table;
  build_column_table(scale, column_table);
  for (int d = first_d; d <= last_d; ++d) {
    const uint8_t* source = &fire.bytes[zoom_source_row(d, scale) * FireBuffer::columns];
    uint8_t* target = frame_buffer + (fixed_screen_row + d) * vga::screen_width;
    for (int x = 0; x < vga::screen_width; ++x) target[x] = source[column_table[x]];
  }
}

// The fast frame: at scale 128 the band is a plain copy of rows 0..146; else
// a screen row whose buffer row is the one of the row above is a copy of the
// first screen row that showed it, and only the others go through the pixel
// loop.
namespace {
template <typename ZoomRow>
void zoom_rows(const FireBuffer& fire, int16_t scale, uint8_t* frame_buffer, ZoomRow zoom_row) {
  int previous_row = -1;
  const uint8_t* drawn = nullptr;  // the screen row that showed previous_row
  for (int d = first_d; d <= last_d; ++d) {
    const int row = zoom_source_row(d, scale);
    uint8_t* target = frame_buffer + (fixed_screen_row + d) * vga::screen_width;
    if (row == previous_row) {
      std::memcpy(target, drawn, vga::screen_width);
    } else {
      zoom_row(&fire.bytes[row * FireBuffer::columns], target);
      drawn = target;
    }
    previous_row = row;
  }
}

#if defined(__x86_64__)
// AVX2 machines have SSSE3's byte shuffle. The column table climbs by 0 or 1
// a column (scale <= 128), so the 16 pixels from column 16k on come from the
// 16 source bytes from table[16k] on: one load and one shuffle whose control
// (table[16k + i] - table[16k]) is the same for every row of the frame.
constexpr int blocks = vga::screen_width / 16;
struct ShufflePlan {
  int16_t first[blocks];                    // table[16k]
  alignas(16) uint8_t control[blocks][16];  // table[16k + i] - table[16k]
};

__attribute__((target("avx2"))) void shuffle_zoom_row(const ShufflePlan& plan, const uint8_t* source, uint8_t* target) {
  for (int k = 0; k < blocks; ++k) {
    // Reads up to 15 bytes past the source row's column 319: rows 0..146
    // are followed by row 147 of the buffer, so the load stays inside it.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + plan.first[k]));
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.control[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16 * k), _mm_shuffle_epi8(bytes, control));
  }
}
#endif
}  // namespace

void draw_zoom_frame(SimdPath path, const FireBuffer& fire, int16_t scale, uint8_t* frame_buffer) {
  if (!simd_path_supported(path)) path = SimdPath::portable;
  if (path == SimdPath::reference) return draw_zoom_frame_reference(fire, scale, frame_buffer);
  if (scale == zoom_full_scale) {
    std::memcpy(frame_buffer + band_offset, fire.bytes.data(), band_bytes);
    return;
  }
  std::array<int16_t, 320> column_table;
  build_column_table(scale, column_table);
#if defined(__x86_64__)
  if (path == SimdPath::avx2) {
    ShufflePlan plan;
    for (int k = 0; k < blocks; ++k) {
      plan.first[k] = column_table[16 * k];
      for (int i = 0; i < 16; ++i) plan.control[k][i] = static_cast<uint8_t>(column_table[16 * k + i] - plan.first[k]);
    }
    return zoom_rows(fire, scale, frame_buffer,
                     [&plan](const uint8_t* source, uint8_t* target) { shuffle_zoom_row(plan, source, target); });
  }
#endif
  // Portable and SSE2 (which has no byte shuffle): one table lookup and one
  // byte a pixel.
  zoom_rows(fire, scale, frame_buffer, [&column_table](const uint8_t* source, uint8_t* target) {
    for (int x = 0; x < vga::screen_width; ++x) target[x] = source[column_table[x]];
  });
}

void exit_zoom(IntroState& intro, Pc& pc, const FireBuffer& fire) {
  for (int16_t scale = zoom_full_scale; scale >= 0; --scale) {
    if (scale == zoom_fade_scale) music_fade(intro, pc);
    draw_zoom_frame(pc.simd, fire, scale, pc.vga.frame_buffer.data());
    show_frame(pc);
    if (key_pressed(pc.keyboard)) {
      read_key(pc.keyboard);
      scale = 0;  // this frame is the last
    }
  }
}
