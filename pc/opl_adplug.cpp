#include "pc/opl_adplug.h"

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <vector>

namespace {
constexpr std::string_view names[] = {"nuked", "dosbox", "woody", "mame", "emuopl", "ken"};

struct AdplugEmulator final : OplEmulator {
  std::unique_ptr<Copl> core;
  bool mono = false;          // the core gives one side: we copy it to both
  std::vector<int16_t> side;  // its mono output

  AdplugEmulator(std::unique_ptr<Copl> c, bool m) : core(std::move(c)), mono(m) {}

  void write(uint8_t reg, uint8_t value) override { core->write(reg, value); }

  void generate(int16_t* stereo, int frames) override {
    // The cores take their count in frames and keep buffers of their own;
    // ask in slices they are sure to handle.
    constexpr int slice = 512;
    while (frames > 0) {
      const int n = std::min(frames, slice);
      if (mono) {
        side.resize(slice);
        core->update(side.data(), n);
        for (int i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = side[i];
      } else {
        core->update(stereo, n);
      }
      stereo += 2 * n;
      frames -= n;
    }
  }
};
}  // namespace

std::span<const std::string_view> adplug_emulator_names() { return names; }

std::unique_ptr<OplEmulator> make_adplug_emulator(std::string_view name, int sample_rate) {
  // 16-bit output throughout. Nuked OPL3 always gives stereo; the MAME core
  // in stereo would put a second chip on the right, so it runs mono.
  std::unique_ptr<Copl> core;
  bool mono = false;
  if (name == "nuked") {
    core = std::make_unique<CNemuopl>(sample_rate);
  } else if (name == "dosbox" || name == "woody") {
    core = std::make_unique<CWemuopl>(sample_rate, true, true);
  } else if (name == "mame" || name == "emuopl") {
    core = std::make_unique<CEmuopl>(sample_rate, true, false);
    mono = true;
  } else if (name == "ken") {
    core = std::make_unique<CKemuopl>(sample_rate, true, true);
  } else {
    return nullptr;
  }
  core->init();
  return std::make_unique<AdplugEmulator>(std::move(core), mono);
}

bool attach_adplug_emulator(OplChip& chip, std::string_view name, int sample_rate) {
  auto emulator = make_adplug_emulator(name, sample_rate);
  if (!emulator) return false;
  opl_attach_emulator(chip, std::move(emulator), sample_rate);
  return true;
}
