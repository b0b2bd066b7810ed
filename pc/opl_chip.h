#pragma once
// The AdLib card of the virtual PC: one Yamaha OPL2 behind I/O ports
// 388h (index, and status when read) and 389h (data).
//
// The chip keeps its 256-byte register file, can log every write (the
// recording chip the tests read), and can carry an emulator that turns the
// registers into sound (libadplug's cores natively, sound/opl_adplug.h).
// Without an emulator it is silent.
//
// Sound comes out as interleaved stereo, left then right, signed 16-bit:
// generating `frames` frames writes 2 * frames values. OPL2 output is mono,
// so both sides carry the same signal; Nuked OPL3 gives the right side one
// sample after the left, as the OPL3 it models does.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr uint16_t adlib_index_port = 0x388;  // write: register index; read: status
inline constexpr uint16_t adlib_data_port = 0x389;   // write: data for the indexed register

// The OPL's own output rate: 14.31818 MHz / 288. Sound rendered at this
// rate needs no resampling inside the emulator.
inline constexpr int opl_native_rate = 49716;

// The OPL2 registers a player writes. Each of the 9 melodic channels has
// two operators: the first (modulator) at the channel's operator offset,
// the second (carrier) three above it.
//
//   01h       bit 5 waveform select enable
//   08h       bit 7 CSM speech mode, bit 6 note select
//   20h+op    7 tremolo | 6 vibrato | 5 hold (sustain) | 4 key scale rate | 3-0 multiple
//   40h+op    7-6 key scale level | 5-0 attenuation (0.75 dB steps, 63 quietest)
//   60h+op    7-4 attack rate | 3-0 decay rate
//   80h+op    7-4 sustain level | 3-0 release rate
//   A0h+ch    frequency number, low 8 bits
//   B0h+ch    5 key on | 4-2 block (octave) | 1-0 frequency number, high 2 bits
//   BDh       tremolo/vibrato depth, rhythm mode
//   C0h+ch    3-1 feedback | 0 connection (1: both operators sound)
//   E0h+op    1-0 waveform
namespace opl {
inline constexpr int channels = 9;
inline constexpr int operators = 18;
inline constexpr uint8_t test_register = 0x01;  // holds the waveform select enable bit
inline constexpr uint8_t wave_select_enable = 0x20;
inline constexpr uint8_t csm_note_select = 0x08;
inline constexpr uint8_t op_flags = 0x20;
inline constexpr uint8_t op_level = 0x40;
inline constexpr uint8_t op_attack_decay = 0x60;
inline constexpr uint8_t op_sustain_release = 0x80;
inline constexpr uint8_t op_waveform = 0xE0;
inline constexpr uint8_t ch_fnum_low = 0xA0;
inline constexpr uint8_t ch_key_block = 0xB0;
inline constexpr uint8_t rhythm = 0xBD;
inline constexpr uint8_t timer1_count = 0x02;
inline constexpr uint8_t timer2_count = 0x03;
inline constexpr uint8_t ch_feedback = 0xC0;

inline constexpr uint8_t level_mask = 0x3F;  // attenuation bits of 40h
inline constexpr uint8_t key_scale_mask = 0xC0;
inline constexpr uint8_t quietest = 63;
inline constexpr uint8_t key_on = 0x20;  // in B0h
inline constexpr uint8_t additive = 0x01;  // connection bit of C0h
inline constexpr int fnum_max = 1023;

// Timer control, register 04h:
//   bit 7  reset the timer flags (the other bits are then ignored)
//   bit 6  mask timer 1        bit 5  mask timer 2
//   bit 1  start timer 2       bit 0  start timer 1
// Status byte, read at 388h:
//   bit 7  IRQ (a timer flag is up)   bit 6  timer 1 ran out   bit 5  timer 2
inline constexpr uint8_t timer_control = 0x04;
inline constexpr uint8_t timer_irq_reset = 0x80;
inline constexpr uint8_t timer1_mask = 0x40;
inline constexpr uint8_t timer2_mask = 0x20;
inline constexpr uint8_t timer2_start = 0x02;
inline constexpr uint8_t timer1_start = 0x01;
inline constexpr uint8_t status_irq = 0x80;
inline constexpr uint8_t status_timer1 = 0x40;
inline constexpr uint8_t status_timer2 = 0x20;
inline constexpr uint8_t status_timer_flags = status_irq | status_timer1 | status_timer2;

enum class Slot : uint8_t { modulator = 0, carrier = 3 };

// Register offset of the channel's first operator.
inline constexpr uint8_t operator_offset[channels] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

constexpr uint8_t op_reg(uint8_t group, int channel, Slot slot) {
  return static_cast<uint8_t>(group + operator_offset[channel] + static_cast<uint8_t>(slot));
}
constexpr uint8_t ch_reg(uint8_t group, int channel) { return static_cast<uint8_t>(group + channel); }

// Register values from their fields, and the fields back from them.
constexpr uint8_t op_flags_value(bool tremolo, bool vibrato, bool hold, bool key_scale_rate, int multiple) {
  return static_cast<uint8_t>(tremolo << 7 | vibrato << 6 | hold << 5 | key_scale_rate << 4 | multiple);
}
constexpr uint8_t op_level_value(int key_scale_level, int attenuation) {
  return static_cast<uint8_t>(key_scale_level << 6 | attenuation);
}
// 60h (attack, decay) and 80h (sustain, release): two rates of 4 bits.
constexpr uint8_t op_rates_value(int high, int low) { return static_cast<uint8_t>(high << 4 | low); }
constexpr int op_high_rate(uint8_t value) { return value >> 4; }
constexpr uint8_t ch_feedback_value(int feedback, bool additive_connection) {
  return static_cast<uint8_t>(feedback << 1 | (additive_connection ? additive : 0));
}
constexpr int feedback_of(uint8_t value) { return value >> 1 & 7; }

// A0h value: the low 8 bits of the frequency number.
constexpr uint8_t fnum_low(int fnum) { return static_cast<uint8_t>(fnum & 0xFF); }
// B0h value for a frequency number and block, with or without the key.
constexpr uint8_t key_block(int fnum, int block, bool key) {
  return static_cast<uint8_t>((key ? key_on : 0) | (block << 2) | (fnum >> 8));
}
constexpr int block_of(uint8_t key_block_value) { return key_block_value >> 2 & 7; }
constexpr int fnum_of(uint8_t fnum_low_value, uint8_t key_block_value) {
  return fnum_low_value | (key_block_value & 3) << 8;
}
}  // namespace opl

struct OplWrite {
  uint8_t reg;
  uint8_t value;
};

// What turns register writes into sound. One emulator serves one chip;
// another can be plugged in without the player knowing.
struct OplEmulator {
  virtual ~OplEmulator() = default;
  virtual void write(uint8_t reg, uint8_t value) = 0;
  // `frames` frames of interleaved stereo, 2 * frames values.
  virtual void generate(int16_t* stereo, int frames) = 0;
};

// The chip's own state: a plain value.
struct OplChipState {
  std::array<uint8_t, 256> regs{};  // last value written to each register
  bool recording = false;           // log every write in `log`
  std::vector<OplWrite> log;        // writes in order, while recording
  uint8_t index = 0;                // register selected at port 388h
  uint8_t status = 0;               // status byte: IRQ, timer 1, timer 2 flags
};

// The chip: its state, and beside it the emulator the host puts behind it.
// A copy is of the state alone, and silent; assigning a state keeps the
// emulator (which does not hear the new registers).
struct OplChip : OplChipState {
  std::unique_ptr<OplEmulator> emulator;  // null: silent
  int sample_rate = 0;              // of the emulator's output

  OplChip() = default;
  OplChip(const OplChip& other) : OplChipState(other) {}
  OplChip(OplChip&&) = default;
  OplChip& operator=(const OplChip& other) {
    OplChipState::operator=(other);
    return *this;
  }
  OplChip& operator=(OplChip&&) = default;
};

// A chip that logs every write and makes no sound: the tests' card.
OplChip make_recording_chip();

// Puts `emulator`, generating at `sample_rate`, behind the chip and brings
// it up to the registers the chip already holds.
void opl_attach_emulator(OplChip& chip, std::unique_ptr<OplEmulator> emulator, int sample_rate);

// A register write, as a player makes it through the ports.
void opl_write(OplChip& chip, uint8_t reg, uint8_t value);

// Port access as a program on the PC sees it. Writing the index port
// selects a register, writing the data port writes it. Reading the index
// port gives the status byte; the data port reads as FFh (write-only).
void opl_port_write(OplChip& chip, uint16_t port, uint8_t value);
uint8_t opl_port_read(const OplChip& chip, uint16_t port);

// Fills `stereo` with `frames` frames of the chip's output (zeros when
// silent).
void opl_generate(OplChip& chip, int16_t* stereo, int frames);
