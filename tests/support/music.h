#pragma once
// Helpers for the music tests: small modules built in place and a player
// on a recording chip.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pc/hsc_module.h"
#include "pc/hsc_player.h"
#include "pc/opl_chip.h"

// A module of `patterns` empty patterns, every order entry FFh and every
// instrument zero until set.
struct TestModule {
  std::vector<uint8_t> bytes;

  explicit TestModule(int patterns) : bytes(hsc::module_size(patterns), 0) {
    for (int i = 0; i < hsc::order_length; ++i) bytes[hsc::order_offset + i] = hsc::order_end;
  }
  TestModule& orders(std::initializer_list<uint8_t> entries) {
    int i = 0;
    for (uint8_t e : entries) bytes[hsc::order_offset + i++] = e;
    return *this;
  }
  TestModule& instrument(int i, const hsc::InstrumentRecord& record) {
    std::copy(record.begin(), record.end(), bytes.begin() + hsc::instrument_at(i));
    return *this;
  }
  TestModule& cell(int pattern, int row, int channel, uint8_t note, uint8_t effect = hsc::no_effect) {
    hsc::write_cell(&bytes[hsc::cell_at(pattern, row, channel)], {note, effect});
    return *this;
  }
};

// Our player on a recording chip.
struct PlayerOnChip {
  OplChip chip = make_recording_chip();
  HscPlayer player;
  std::array<uint8_t, 256> regs_at_mark{};

  void start(const std::vector<uint8_t>& module, uint8_t poll = 0) {
    player.module_size = module.size();
    hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = module.data(), .poll = poll});
    mark();
  }
  // Forgets the writes so far: key_ons counts from here.
  void mark() {
    chip.log.clear();
    regs_at_mark = chip.regs;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) hsc_timer_tick(player, &chip);
  }
  uint8_t reg(uint8_t r) const { return chip.regs[r]; }
  bool key(int channel) const { return reg(opl::ch_reg(opl::ch_key_block, channel)) & opl::key_on; }
  int fnum(int channel) const {
    return opl::fnum_of(reg(opl::ch_reg(opl::ch_fnum_low, channel)), reg(opl::ch_reg(opl::ch_key_block, channel)));
  }
  int block(int channel) const { return opl::block_of(reg(opl::ch_reg(opl::ch_key_block, channel))); }
  uint8_t level(int channel, opl::Slot slot) const { return reg(opl::op_reg(opl::op_level, channel, slot)); }
  // Key-on edges of the channel since the last mark.
  int key_ons(int channel) const {
    int count = 0;
    bool on = regs_at_mark[opl::ch_reg(opl::ch_key_block, channel)] & opl::key_on;
    for (const OplWrite& w : chip.log)
      if (w.reg == opl::ch_reg(opl::ch_key_block, channel)) {
        const bool now = w.value & opl::key_on;
        count += now && !on;
        on = now;
      }
    return count;
  }
};
