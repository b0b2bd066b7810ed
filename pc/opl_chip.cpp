#include "opl_chip.h"

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>

// Timer control, register 04h:
//   bit 7  reset the timer flags (the other bits are then ignored)
//   bit 6  mask timer 1        bit 5  mask timer 2
//   bit 1  start timer 2       bit 0  start timer 1
// Status byte, read at 388h:
//   bit 7  IRQ (a timer flag is up)   bit 6  timer 1 ran out   bit 5  timer 2
namespace {
constexpr uint8_t timer_control = 0x04;
constexpr uint8_t timer_irq_reset = 0x80;
constexpr uint8_t timer1_mask = 0x40;
constexpr uint8_t timer2_mask = 0x20;
constexpr uint8_t timer2_start = 0x02;
constexpr uint8_t timer1_start = 0x01;
constexpr uint8_t status_irq = 0x80;
constexpr uint8_t status_timer1 = 0x40;
constexpr uint8_t status_timer2 = 0x20;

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

constexpr std::string_view names[] = {"nuked", "dosbox", "woody", "mame", "emuopl", "ken"};
}  // namespace

struct OplEmulator {
  std::unique_ptr<Copl> core;
  bool mono = false;          // the core gives one side: we copy it to both
  std::vector<int16_t> side;  // its mono output
};

void OplEmulatorDeleter::operator()(OplEmulator* emulator) const { delete emulator; }

OplChip make_recording_chip() {
  OplChip chip;
  chip.recording = true;
  return chip;
}

std::span<const std::string_view> opl_emulator_names() { return names; }

bool opl_attach_emulator(OplChip& chip, std::string_view name, int sample_rate) {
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
  }
  else if (name == "ken")
    core = std::make_unique<CKemuopl>(sample_rate, true, true);
  else
    return false;
  core->init();
  // A new core starts from its reset state: bring it up to the registers the
  // chip already holds.
  for (int reg = 1; reg < 256; ++reg)
    if (chip.regs[reg]) core->write(reg, chip.regs[reg]);
  chip.emulator.reset(new OplEmulator{std::move(core), mono, {}});
  chip.sample_rate = sample_rate;
  return true;
}

void opl_write(OplChip& chip, uint8_t reg, uint8_t value) {
  chip.regs[reg] = value;
  if (chip.recording) chip.log.push_back({reg, value});
  if (reg == timer_control) update_timers(chip, value);
  if (chip.emulator) chip.emulator->core->write(reg, value);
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
  // The cores take their count in frames and keep buffers of their own; ask
  // in slices they are sure to handle.
  constexpr int slice = 512;
  while (frames > 0) {
    const int n = std::min(frames, slice);
    OplEmulator& e = *chip.emulator;
    if (e.mono) {
      e.side.resize(slice);
      e.core->update(e.side.data(), n);
      for (int i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = e.side[i];
    } else {
      e.core->update(stereo, n);
    }
    stereo += 2 * n;
    frames -= n;
  }
}
