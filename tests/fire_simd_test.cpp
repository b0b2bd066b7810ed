// Every path of fire_update gives, byte for byte, what the reference gives:
// the whole buffer, rows 148 and 149 included, and the whole screen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "fire/fire.h"
#include "tests/support/core.h"
#include "tests/support/simd_paths.h"

namespace {
struct Outcome {
  std::unique_ptr<FireBuffer> fire = std::make_unique<FireBuffer>();
  std::vector<uint8_t> screen = std::vector<uint8_t>(vga::frame_buffer_size, 0xA5);
};

class FireUpdatePaths : public OnEachSimdPath {
 protected:
  // Runs the reference and the path under test on the same buffer and
  // compares everything they leave behind.
  void expect_same_as_reference(const FireBuffer& start, const std::string& what) {
    Outcome reference, fast;
    *reference.fire = start;
    *fast.fire = start;
    fire_update_reference(*reference.fire, reference.screen.data());
    fire_update(path(), *fast.fire, fast.screen.data());
    for (int p = 0; p < FireBuffer::size; ++p)
      ASSERT_EQ(fast.fire->bytes[p], reference.fire->bytes[p])
          << what << ": row " << p / FireBuffer::columns << " column " << p % FireBuffer::columns;
    for (int i = 0; i < vga::frame_buffer_size; ++i)
      ASSERT_EQ(fast.screen[i], reference.screen[i]) << what << ": screen byte " << i;
  }
};

std::unique_ptr<FireBuffer> filled(uint8_t value) {
  auto fire = std::make_unique<FireBuffer>();
  fire->bytes.fill(value);
  return fire;
}
}  // namespace

TEST_P(FireUpdatePaths, EqualsTheReferenceOnUniformBuffers) {
  for (int value : {0, 1, 2, 3, 7, 8, 9, 127, 128, 129, 200, 252, 255})
    expect_same_as_reference(*filled(static_cast<uint8_t>(value)), "uniform " + std::to_string(value));
}

TEST_P(FireUpdatePaths, EqualsTheReferenceOnSingleDots) {
  // Rows near the top, the middle, and the bottom rows that read the zero
  // rows 150 and 151; columns on both edges of every vector width.
  for (int row : {0, 1, 2, 100, 146, 147, 148, 149}) {
    for (int column : {0, 1, 2, 5, 7, 8, 15, 16, 31, 32, 160, 287, 288, 318, 319}) {
      auto fire = filled(0);
      fire->at(row, column) = 255;
      expect_same_as_reference(*fire, "dot at row " + std::to_string(row) + " column " + std::to_string(column));
    }
  }
}

TEST_P(FireUpdatePaths, EqualsTheReferenceOnSumsAtTheCoolingBounds) {
  // Terms of 4q + 3 make the sums 0, 1, 2, 126..129 and 252 around every
  // column, so the cooling test meets both of its bounds in every lane.
  for (int sum : {0, 1, 2, 3, 126, 127, 128, 129, 130, 251, 252}) {
    auto fire = filled(0);
    const int q = sum / 4, extra = sum % 4;
    for (int p = 0; p < FireBuffer::size; ++p) {
      const int column = p % FireBuffer::columns;
      fire->bytes[p] = static_cast<uint8_t>(4 * (q + (column % 4 < extra)) + 3);
    }
    expect_same_as_reference(*fire, "sum " + std::to_string(sum));
  }
}

TEST_P(FireUpdatePaths, EqualsTheReferenceOnRandomBuffers) {
  struct Mix {
    const char* name;
    std::function<uint8_t(std::mt19937&)> byte;
  };
  const Mix mixes[] = {
      {"any byte", [](std::mt19937& r) { return static_cast<uint8_t>(r()); }},
      {"hot", [](std::mt19937& r) { return static_cast<uint8_t>(r() | 0x80); }},
      {"cold", [](std::mt19937& r) { return static_cast<uint8_t>(r() & 0x1F); }},
      {"0 or 255", [](std::mt19937& r) { return static_cast<uint8_t>(r() & 1 ? 255 : 0); }},
      {"around 127", [](std::mt19937& r) { return static_cast<uint8_t>(120 + r() % 16); }},
  };
  std::mt19937 random(2024);
  for (const Mix& mix : mixes) {
    for (int trial = 0; trial < 4; ++trial) {
      auto fire = filled(0);
      for (uint8_t& b : fire->bytes) b = mix.byte(random);
      expect_same_as_reference(*fire, std::string(mix.name) + " trial " + std::to_string(trial));
    }
  }
}

// The filter has a row loop of its own for each fast path.
INSTANTIATE_ON_SIMD_PATHS(FireUpdatePaths, SimdPath::portable, SimdPath::sse2, SimdPath::avx2);

namespace {
class FireFramePaths : public OnEachSimdPath {};
}  // namespace

TEST_P(FireFramePaths, ManyFramesMatchTheReferenceRun) {
  // Whole frames with seed row, sparks and messages: the pictures of a run
  // depend on the path not at all.
  FreshStart reference, fast;
  reference.pc->simd = SimdPath::reference;
  fast.pc->simd = path();
  place_sparks(*reference.state, reference.pc->rand_state);
  place_sparks(*fast.state, fast.pc->rand_state);
  for (int frame = 1; frame <= 300; ++frame) {
    fire_frame(*reference.state, *reference.pc);
    fire_frame(*fast.state, *fast.pc);
    ASSERT_EQ(fast.state->fire.bytes, reference.state->fire.bytes) << "frame " << frame;
    ASSERT_EQ(fast.pc->vga.frame_buffer, reference.pc->vga.frame_buffer) << "frame " << frame;
  }
}

INSTANTIATE_ON_SIMD_PATHS(FireFramePaths, SimdPath::portable, SimdPath::sse2, SimdPath::avx2);
