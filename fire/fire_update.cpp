// fire_update: the copy of the band to the screen and the in-place filter,
// as the plain running window (the reference) and as wide versions.
#include <cstring>

#include "fire/fire.h"

// SSE2 is part of every x86-64 CPU; WebAssembly builds with 128-bit SIMD
// get the same intrinsics from the compiler's SSE2 header.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace fire_geometry;

namespace {
constexpr int width = FireBuffer::columns;

// The quarter of a heat value; each term is quartered before the terms are
// added, so four bytes of 3 add up to 0.
inline int quarter(uint8_t v) { return v >> 2; }

// The buffer ends at row 149, but outputs on rows 148 and 149 name rows 150
// and 151 (their lower terms, and the right term of (148, 319)). Those two
// rows stand in as zero bytes. Row 149 is rewritten by the seed step anyway,
// so only row 148 sees them.
inline uint8_t byte_or_zero(const FireBuffer& fire, int position) {
  return position < FireBuffer::size ? fire.bytes[position] : 0;
}
}  // namespace

void fire_update_reference(FireBuffer& fire, uint8_t* frame_buffer) {
  // The copy first: the screen shows the buffer as the previous frame left it.
  std::memcpy(frame_buffer + band_offset, fire.bytes.data(), band_bytes);

  // The filter, in place, as a running window over the row below. The output
  // at p reads p + 319, p + 320, p + 321 and p + 640, all at or after p, so
  // no read sees a value this pass has written.
  for (int row = 0; row < FireBuffer::rows; ++row) {
    int left = 0;    // quarter of (row + 1, column - 1)
    int centre = 0;  // quarter of (row + 1, column)
    for (int column = 0; column < width; ++column) {
      const int p = row * width + column;
      // (row + 1, column + 1), next in row-major order: for column 319 it is
      // (row + 2, 0), which is what the right term of that column is.
      const int right = quarter(byte_or_zero(fire, p + width + 1));
      const int lower = quarter(byte_or_zero(fire, p + 2 * width));
      int sum = left + centre + right + lower;
      // The cooling test compares the sum as a signed byte against 1: 2..127
      // cool by one, while 128..252 count as negative and stay as they are.
      if (sum >= 2 && sum <= 127) --sum;
      fire.bytes[p] = static_cast<uint8_t>(sum);
      left = centre;
      centre = right;
    }
  }
}

// The wide versions compute a whole run of outputs of row r at once, from
// four unaligned loads of the untouched rows r + 1 and r + 2 (left, centre,
// right, lower), and store the run only after loading its inputs. A row's
// inputs start at its own column 319 (the masked left term of column 0, read
// before that column is written), so no load sees a byte of this pass.
// The centre load of row r + 1 is that row's value before the pass, which is
// what the screen shows: the copy rides along with the filter.
namespace {
// One output row: `out` is row r, row r + 1 and r + 2 follow it; `shown`,
// if not null, receives row r + 1 as it was before the pass.
using RowFilter = void (*)(uint8_t* out, uint8_t* shown);

// Lanes of the first run of a row: column 0 has no left and no centre term,
// column 1 no left term.
alignas(32) constexpr uint8_t first_run_left_mask[32] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
alignas(32) constexpr uint8_t first_run_centre_mask[32] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Rows 0..147 in place; rows 148 and 149 through a scratch copy whose two
// extra rows are the zero rows 150 and 151. Screen row 25 gets buffer row 0
// up front, the filter of row r brings row r + 1 (r + 1 <= 146).
void filter_pass(RowFilter filter_row, FireBuffer& fire, uint8_t* frame_buffer) {
  uint8_t* band = frame_buffer + band_offset;
  std::memcpy(band, fire.bytes.data(), width);
  constexpr int last_in_place = FireBuffer::rows - 3;  // 147: reads rows 148 and 149
  for (int row = 0; row <= last_in_place; ++row)
    filter_row(&fire.bytes[row * width], row + 1 < FireBuffer::shown_rows ? band + (row + 1) * width : nullptr);

  alignas(32) uint8_t tail[4 * width] = {};
  std::memcpy(tail, &fire.bytes[(last_in_place + 1) * width], 2 * width);
  filter_row(tail, nullptr);
  filter_row(tail + width, nullptr);
  std::memcpy(&fire.bytes[(last_in_place + 1) * width], tail, 2 * width);
}

// Portable: eight bytes in a uint64_t. Each byte's sum is at most 252, so the
// lanes never carry into one another. A lane cools when its bit 7 is clear
// (0..127) and its bits 1..6 are not all clear (not 0 or 1): adding 0x7E to
// bits 1..6 sets bit 7 exactly then, with no carry out of the lane.
constexpr uint64_t lanes(uint8_t v) { return 0x0101010101010101ull * v; }

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t quarters8(uint64_t v) { return (v >> 2) & lanes(0x3F); }

template <bool show>
void portable_row(uint8_t* out, uint8_t* shown) {
  const uint8_t* in = out + width;
  for (int c = 0; c < width; c += 8) {
    uint64_t left = quarters8(load8(in + c - 1));
    const uint64_t centre_bytes = load8(in + c);
    uint64_t centre = quarters8(centre_bytes);
    if (c == 0) {
      left &= load8(first_run_left_mask);
      centre &= load8(first_run_centre_mask);
    }
    uint64_t sum = left + centre + quarters8(load8(in + c + 1)) + quarters8(load8(in + width + c));
    const uint64_t cools = (((sum & lanes(0x7E)) + lanes(0x7E)) & ~sum) & lanes(0x80);
    sum -= cools >> 7;
    std::memcpy(out + c, &sum, sizeof sum);
    if constexpr (show) std::memcpy(shown + c, &centre_bytes, sizeof centre_bytes);
  }
}

void portable_row_filter(uint8_t* out, uint8_t* shown) {
  shown ? portable_row<true>(out, shown) : portable_row<false>(out, shown);
}

#if defined(__SSE2__)
// SSE2 and AVX2: quartering is a 16-bit shift masked to six bits a byte, the
// sum is a byte add (at most 252), and the cooling test is the signed byte
// compare sum > 1, whose all-ones lanes add -1.
inline __m128i quarters16(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x3F)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <bool show>
void sse2_row(uint8_t* out, uint8_t* shown) {
  const uint8_t* in = out + width;
  for (int c = 0; c < width; c += 16) {
    __m128i left = quarters16(load16(in + c - 1));
    const __m128i centre_bytes = load16(in + c);
    __m128i centre = quarters16(centre_bytes);
    if (c == 0) {
      left = _mm_and_si128(left, load16(first_run_left_mask));
      centre = _mm_and_si128(centre, load16(first_run_centre_mask));
    }
    __m128i sum = _mm_add_epi8(_mm_add_epi8(left, centre),
                               _mm_add_epi8(quarters16(load16(in + c + 1)), quarters16(load16(in + width + c))));
    sum = _mm_add_epi8(sum, _mm_cmpgt_epi8(sum, _mm_set1_epi8(1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), sum);
    if constexpr (show) _mm_storeu_si128(reinterpret_cast<__m128i*>(shown + c), centre_bytes);
  }
}

void sse2_row_filter(uint8_t* out, uint8_t* shown) {
  shown ? sse2_row<true>(out, shown) : sse2_row<false>(out, shown);
}
#endif

#if defined(__x86_64__)

#define FIRE_AVX2 __attribute__((target("avx2")))

FIRE_AVX2 inline __m256i quarters32(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 2), _mm256_set1_epi8(0x3F));
}
FIRE_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

template <bool show>
FIRE_AVX2 void avx2_row(uint8_t* out, uint8_t* shown) {
  const uint8_t* in = out + width;
  for (int c = 0; c < width; c += 32) {
    __m256i left = quarters32(load32(in + c - 1));
    const __m256i centre_bytes = load32(in + c);
    __m256i centre = quarters32(centre_bytes);
    if (c == 0) {
      left = _mm256_and_si256(left, load32(first_run_left_mask));
      centre = _mm256_and_si256(centre, load32(first_run_centre_mask));
    }
    __m256i sum = _mm256_add_epi8(_mm256_add_epi8(left, centre),
                                  _mm256_add_epi8(quarters32(load32(in + c + 1)), quarters32(load32(in + width + c))));
    sum = _mm256_add_epi8(sum, _mm256_cmpgt_epi8(sum, _mm256_set1_epi8(1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), sum);
    if constexpr (show) _mm256_storeu_si256(reinterpret_cast<__m256i*>(shown + c), centre_bytes);
  }
}

FIRE_AVX2 void avx2_row_filter(uint8_t* out, uint8_t* shown) {
  shown ? avx2_row<true>(out, shown) : avx2_row<false>(out, shown);
}
#endif
}  // namespace

void fire_update(SimdPath path, FireBuffer& fire, uint8_t* frame_buffer) {
  if (!simd_path_supported(path)) path = SimdPath::portable;
  switch (path) {
    case SimdPath::reference:
      return fire_update_reference(fire, frame_buffer);
#if defined(__SSE2__)
    case SimdPath::sse2:
      return filter_pass(sse2_row_filter, fire, frame_buffer);
#endif
#if defined(__x86_64__)
    case SimdPath::avx2:
      return filter_pass(avx2_row_filter, fire, frame_buffer);
#endif
    default:
      return filter_pass(portable_row_filter, fire, frame_buffer);
  }
}
