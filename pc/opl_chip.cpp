#include "pc/opl_chip.h"

#include <algorithm>

namespace {
using namespace opl;

// Time on the virtual PC only moves with the sound, so a started timer
// counts as run out at once: a program polling for it sees its flag, which
// is all the usual AdLib probe asks.
void update_timers(OplChip& chip, uint8_t control) {
  if (control & timer_irq_reset) {
    chip.status = 0;
    return;
  }
  if ((control & timer1_start) && !(control & timer1_mask)) chip.status |= status_irq | status_timer1;
  if ((control & timer2_start) && !(control & timer2_mask)) chip.status |= status_irq | status_timer2;
}
}  // namespace

OplChip make_recording_chip() {
  OplChip chip;
  chip.recording = true;
  return chip;
}

void opl_attach_emulator(OplChip& chip, std::unique_ptr<OplEmulator> emulator, int sample_rate) {
  // A new core starts from its reset state: bring it up to the registers the
  // chip already holds.
  for (int reg = 1; reg < 256; ++reg)
    if (chip.regs[reg]) emulator->write(static_cast<uint8_t>(reg), chip.regs[reg]);
  chip.emulator = std::move(emulator);
  chip.sample_rate = sample_rate;
}

void opl_write(OplChip& chip, uint8_t reg, uint8_t value) {
  chip.regs[reg] = value;
  if (chip.recording) chip.log.push_back({reg, value});
  if (reg == timer_control) update_timers(chip, value);
  if (chip.emulator) chip.emulator->write(reg, value);
}

void opl_port_write(OplChip& chip, uint16_t port, uint8_t value) {
  if (port == adlib_index_port)
    chip.index = value;
  else if (port == adlib_data_port)
    opl_write(chip, chip.index, value);
}

uint8_t opl_port_read(const OplChip& chip, uint16_t port) {
  if (port == adlib_index_port) return chip.status;
  return 0xFF;
}

void opl_generate(OplChip& chip, int16_t* stereo, int frames) {
  if (!chip.emulator) {
    std::fill(stereo, stereo + 2 * frames, int16_t{0});
    return;
  }
  chip.emulator->generate(stereo, frames);
}
