#pragma once
// The HSC-Tracker module format: where the parts of a module lie, the
// instrument record and the chip register each of its bytes goes to, the
// pattern cell and the order list. The player, the song compiler, the tests
// and the fuzzer all read and write modules through this header.
//
// Module layout (offsets from the first byte):
//   0      128 instrument records of 12 bytes
//   1536   order list, 51 positions
//   1587   patterns of 1152 bytes: 64 rows x 9 cells x 2 bytes
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/opl_chip.h"

namespace hsc {
inline constexpr int instrument_count = 128;
inline constexpr int instrument_size = 12;
inline constexpr int order_offset = instrument_count * instrument_size;  // 1536
inline constexpr int order_length = 51;
inline constexpr int pattern_offset = order_offset + order_length;  // 1587
inline constexpr int most_patterns = 50;  // the tracker's pattern table
inline constexpr int rows = 64;
inline constexpr int channels = 9;
inline constexpr int cell_size = 2;
inline constexpr int row_size = channels * cell_size;  // 18
inline constexpr int pattern_size = rows * row_size;   // 1152

constexpr std::size_t module_size(int patterns) {
  return pattern_offset + static_cast<std::size_t>(patterns) * pattern_size;
}
constexpr std::size_t instrument_at(int instrument) {
  return static_cast<std::size_t>(instrument) * instrument_size;
}
// A cell's place in its pattern, and in the module.
constexpr std::size_t cell_offset(int row, int channel) {
  return static_cast<std::size_t>(row) * row_size + static_cast<std::size_t>(channel) * cell_size;
}
constexpr std::size_t cell_at(int pattern, int row, int channel) {
  return module_size(pattern) + cell_offset(row, channel);
}

// Instrument record: the chip's register values for one channel, then the
// fine tune. Carrier = the channel's second operator, modulator = its first.
//   0 carrier 20h    1 modulator 20h   2 carrier 40h     3 modulator 40h
//   4 carrier 60h    5 modulator 60h   6 carrier 80h     7 modulator 80h
//   8 channel C0h    9 carrier E0h    10 modulator E0h
//  11 7-4 fine tune, added to the frequency number | 3-0 unused
enum InstrumentByte : int {
  carrier_flags = 0,
  modulator_flags = 1,
  carrier_level = 2,
  modulator_level = 3,
  carrier_attack_decay = 4,
  modulator_attack_decay = 5,
  carrier_sustain_release = 6,
  modulator_sustain_release = 7,
  feedback_connection = 8,
  carrier_waveform = 9,
  modulator_waveform = 10,
  fine_tune = 11,
};
using InstrumentRecord = std::array<uint8_t, instrument_size>;

constexpr int fine_tune_of(uint8_t fine_tune_byte) { return fine_tune_byte >> 4; }
constexpr uint8_t fine_tune_byte(int fine) { return static_cast<uint8_t>(fine << 4); }

// Where a register byte of the record goes: an operator register (its
// group plus the operator's offset) or a channel register (group plus the
// channel).
struct RecordRegister {
  InstrumentByte byte;
  uint8_t group;      // opl::op_... or opl::ch_feedback
  bool of_operator;   // false: a channel register
  opl::Slot slot;     // the operator, for an operator register
};

constexpr uint8_t register_for(const RecordRegister& r, int channel) {
  return r.of_operator ? opl::op_reg(r.group, channel, r.slot) : opl::ch_reg(r.group, channel);
}

// Every register byte of the record, in the order an instrument is loaded:
// the connection first, the two levels last.
inline constexpr std::array<RecordRegister, 11> record_registers = {{
    {feedback_connection, opl::ch_feedback, false, opl::Slot::modulator},
    {carrier_flags, opl::op_flags, true, opl::Slot::carrier},
    {modulator_flags, opl::op_flags, true, opl::Slot::modulator},
    {carrier_attack_decay, opl::op_attack_decay, true, opl::Slot::carrier},
    {modulator_attack_decay, opl::op_attack_decay, true, opl::Slot::modulator},
    {carrier_sustain_release, opl::op_sustain_release, true, opl::Slot::carrier},
    {modulator_sustain_release, opl::op_sustain_release, true, opl::Slot::modulator},
    {carrier_waveform, opl::op_waveform, true, opl::Slot::carrier},
    {modulator_waveform, opl::op_waveform, true, opl::Slot::modulator},
    {carrier_level, opl::op_level, true, opl::Slot::carrier},
    {modulator_level, opl::op_level, true, opl::Slot::modulator},
}};

// Pattern cell: the note byte, then the effect byte.
//   note    00h none | 01h..60h note n: 12 to the octave, note 1 lowest,
//           block (n - 1) div 12 | 7Fh key off | 80h..FFh instrument
//           change to (effect & 7Fh), the effect is then not one
//   effect  7-4 kind | 3-0 value x:
//           00h none | 01h end the pattern after this row | 1xh pitch up
//           x+1 | 2xh pitch down x+1 (frequency-number units) | Cxh
//           attenuation 4x | Fxh x+1 ticks a row
struct Cell {
  uint8_t note = 0;
  uint8_t effect = 0;
};
constexpr Cell read_cell(const uint8_t* at) { return {at[0], at[1]}; }
constexpr void write_cell(uint8_t* at, Cell cell) {
  at[0] = cell.note;
  at[1] = cell.effect;
}

// Note bytes.
inline constexpr uint8_t no_note = 0x00;
inline constexpr uint8_t key_off = 0x7F;
inline constexpr uint8_t instrument_change = 0x80;  // any note byte with bit 7
inline constexpr int notes_per_block = 12;
inline constexpr int highest_block = 7;  // the chip's block field holds 0..7

constexpr bool is_instrument_change(uint8_t note) { return note & instrument_change; }
constexpr int changed_instrument(uint8_t effect) { return effect & 0x7F; }
constexpr int note_block(uint8_t note) { return (note - 1) / notes_per_block; }
constexpr int note_in_block(uint8_t note) { return (note - 1) % notes_per_block; }

// Effect bytes: the kind in the upper four bits, the value in the lower.
inline constexpr uint8_t no_effect = 0x00;
inline constexpr uint8_t end_pattern = 0x01;
inline constexpr uint8_t pitch_up = 0x10;
inline constexpr uint8_t pitch_down = 0x20;
inline constexpr uint8_t set_volume = 0xC0;
inline constexpr uint8_t set_speed = 0xF0;
inline constexpr int volume_step = 4;  // attenuation units of one Cxh step

constexpr uint8_t effect_kind(uint8_t effect) { return effect & 0xF0; }
inline constexpr int effect_value_max = 0x0F;
constexpr int effect_value(uint8_t effect) { return effect & effect_value_max; }
constexpr uint8_t effect(uint8_t kind, int value) { return static_cast<uint8_t>(kind | value); }

// Order list entries: 00h..7Fh a pattern | 80h+n jump to position n |
// FFh end, play goes on at position 0.
inline constexpr uint8_t order_end = 0xFF;
inline constexpr uint8_t order_jump = 0x80;  // 80h + position
inline constexpr int last_jump_target = 48;  // higher targets mean 0

constexpr bool is_pattern(uint8_t entry) { return entry < order_jump; }
constexpr bool is_jump(uint8_t entry) { return entry != order_end && (entry & order_jump); }
constexpr int jump_position(uint8_t entry) { return entry & 0x7F; }
constexpr uint8_t jump_to(int position) { return static_cast<uint8_t>(order_jump + position); }
}  // namespace hsc
