#include "web/audio/dbopl_emulator.h"

#include <dbopl.h>

#include <algorithm>

namespace {
// DBOPL generates at most this many samples a call.
constexpr int dbopl_block = 512;

int16_t clip(Bit32s v) { return static_cast<int16_t>(std::clamp<Bit32s>(v, INT16_MIN, INT16_MAX)); }

// DBOPL hands its samples to a mixer channel: one 32-bit value a frame in
// OPL2 mode, left and right in OPL3 mode. Its OPL2 sum is on the 16-bit
// scale already (as loud as Nuked OPL3's output for the same writes).
struct StereoOut final : MixerChannel {
  int16_t* stereo = nullptr;
  void AddSamples_m32(Bitu frames, Bit32s* mono) override {
    for (Bitu i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = clip(mono[i]);
  }
  void AddSamples_s32(Bitu frames, Bit32s* both) override {
    for (Bitu i = 0; i < 2 * frames; ++i) stereo[i] = clip(both[i]);
  }
};

struct DboplEmulator final : OplEmulator {
  DBOPL::Handler handler;
  StereoOut out;

  explicit DboplEmulator(int sample_rate) { handler.Init(static_cast<Bitu>(sample_rate)); }

  void write(uint8_t reg, uint8_t value) override { handler.WriteReg(reg, value); }

  void generate(int16_t* stereo, int frames) override {
    while (frames > 0) {
      const int n = std::min(frames, dbopl_block);
      out.stereo = stereo;
      handler.Generate(&out, static_cast<Bitu>(n));
      stereo += 2 * n;
      frames -= n;
    }
  }
};
}  // namespace

std::unique_ptr<OplEmulator> make_dbopl_emulator(int sample_rate) {
  return std::make_unique<DboplEmulator>(sample_rate);
}
