// Our player against libadplug's HSC player, fed the same bytes: register
// file and key-on events compared tick by tick.
//
// Where our player is meant to differ, the comparison leaves the register
// out or the module avoids the case; each such difference is listed here:
//  1. Register 08h: the peer sets 80h (CSM speech mode) at start; we leave
//     it 0, its reset value, since nothing here uses speech mode.
//  2. Slides 1xh/2xh: we move the pitch x + 1 units, the peer x. The peer
//     is handed the module with every slide one higher (1xh -> 1(x+1)h),
//     which moves its pitch as far as ours.
//  3. Jumps 80h+n with n = 49 (B1h): we count n >= 49 as position 0; the
//     peer goes to position 49. Above B1h both go to 0.
//  4. Key scale level: the peer swaps the two KSL bits of record bytes 2
//     and 3 when it loads them; we write the bytes as the record has them.
//  5. Instrument change keys the note off in both, but the peer writes 0 to
//     B0h (dropping the note's block and frequency during its release); we
//     only clear the key bit.
//  6. Effects beyond 01h, 1x, 2x, Cx and Fx (the peer's 03h fade-in, 05h/06h
//     drum mode, 6xh feedback, Axh/Bxh operator volume, Dxh position jump):
//     ours does nothing with them.
//  7. The fade (function 3) and stop have no counterpart in the peer.
//  8. Frequency numbers are held to 0..1023 by ours; the peer's run over
//     into the block bits.
//  9. Note 80h..FFh with any second byte is an instrument change in both,
//     but ours takes the low 7 bits of the number (the peer all 8).
//  10. After order position 50 ours goes on at 0; the peer wraps after 49.
//  11. A pattern number the module does not hold, or a marker where a jump
//      lands, plays as an empty pattern in ours; the peer reads whatever
//      lies in its pattern table, or follows the marker on the next row.
//  12. A key off on a channel that has played no note yet: the peer writes
//      its frequency shadow, which it never set up (it holds FEh here), to
//      B0h; we write block and frequency 0.
//  13. A jump to a position n at or above the number of patterns the module
//      holds: the peer, checking its order list when it loads, takes the
//      entry for an end marker; ours jumps to n.
// For 5 and 12, B0h's block and frequency bits are compared only while the
// key is on; with the key off they only colour a release tail.
#include <adplug/hsc.h>
#include <gtest/gtest.h>

#include <string>

#include "music/music_control.h"
#include "sound/opl_adplug.h"
#include "sound/tick_clock.h"
#include "tools/song_measures.h"
#include "tests/support/adplug.h"
#include "tests/support/music.h"

namespace {

std::vector<std::pair<int, int>> key_ons_of(const std::vector<OplWrite>& log, std::array<uint8_t, 256> regs) {
  std::vector<std::pair<int, int>> events;
  for (const OplWrite& w : log) {
    const bool was_on = regs[w.reg] & opl::key_on;
    regs[w.reg] = w.value;
    if (w.reg >= opl::ch_key_block && w.reg < opl::ch_key_block + opl::channels && (w.value & opl::key_on) && !was_on)
      events.push_back({w.reg - opl::ch_key_block, w.value});
  }
  return events;
}

// Registers left out of the comparison: 08h (difference 1 above) and the
// timer registers, which neither player drives.
bool compared(int reg) {
  return reg != opl::csm_note_select && reg != opl::timer1_count && reg != opl::timer2_count &&
         reg != opl::timer_control;
}

struct Comparison {
  int ticks = 0;
  int first_mismatch = -1;  // tick, or -1
  std::string what;
};

// The module as the peer needs it to slide as far as ours (difference 2).
// A slide of 16 units has no equal in the peer's format: none may be used.
std::vector<uint8_t> for_the_peer(std::vector<uint8_t> module) {
  const int patterns = static_cast<int>((module.size() - hsc::module_size(0)) / hsc::pattern_size);
  for (int p = 0; p < patterns; ++p)
    for (int r = 0; r < hsc::rows; ++r)
      for (int c = 0; c < hsc::channels; ++c) {
        uint8_t* at = &module[hsc::cell_at(p, r, c)];
        hsc::Cell cell = hsc::read_cell(at);
        const uint8_t kind = hsc::effect_kind(cell.effect);
        if (hsc::is_instrument_change(cell.note)) continue;
        if (kind != hsc::pitch_up && kind != hsc::pitch_down) continue;
        EXPECT_NE(hsc::effect_value(cell.effect), hsc::effect_value_max)
            << "a 16-unit slide at pattern " << p << " row " << r;
        ++cell.effect;
        hsc::write_cell(at, cell);
      }
  return module;
}

Comparison compare(const std::vector<uint8_t>& module, int ticks) {
  RecordingOpl peer_opl;
  ChscPlayer peer(&peer_opl);
  const std::vector<uint8_t> peer_module = for_the_peer(module);
  const MemoryProvider provider(peer_module);
  Comparison result;
  if (!peer.load("song.hsc", provider)) {
    result.first_mismatch = 0;
    result.what = "the peer did not load the module";
    return result;
  }
  PlayerOnChip ours;
  ours.start(module);

  auto registers_differ = [&]() -> std::string {
    for (int r = 0; r < 256; ++r) {
      const int channel = r - opl::ch_key_block;
      const bool keyed = (ours.chip.regs[r] & opl::key_on) && (peer_opl.regs[r] & opl::key_on);
      const uint8_t mask = channel >= 0 && channel < opl::channels && !keyed ? opl::key_on : uint8_t{0xFF};
      if (compared(r) && (ours.chip.regs[r] & mask) != (peer_opl.regs[r] & mask))
        return "register " + std::to_string(r) + ": ours " + std::to_string(ours.chip.regs[r]) + ", peer " +
               std::to_string(peer_opl.regs[r]);
    }
    return "";
  };
  if (auto d = registers_differ(); !d.empty()) return {0, 0, "after start, " + d};
  for (int t = 1; t <= ticks; ++t) {
    const auto before = ours.chip.regs;
    ours.chip.log.clear();
    peer_opl.key_ons.clear();
    ours.ticks(1);
    peer.update();
    result.ticks = t;
    if (auto d = registers_differ(); !d.empty()) return {t, t, d};
    if (key_ons_of(ours.chip.log, before) != peer_opl.key_ons) return {t, t, "key-on events differ"};
  }
  return result;
}

// One pass of a module: ticks until play first comes back to position 0.
int ticks_in_one_pass(const std::vector<uint8_t>& module) {
  PlayerOnChip p;
  p.start(module);
  bool left = false;
  for (int t = 0; t < 100000; ++t) {
    const bool at_end = module[hsc::order_offset + p.player.position] == hsc::order_end;
    if (p.player.position != 0) left = true;
    if (left && (p.player.position == 0 || at_end) && p.player.row == 0 && p.player.ticks_left == 1) return t;
    p.ticks(1);
  }
  return -1;
}

TEST(PeerPlayer, PlaysOurSongAlikeTickByTickOverOnePassAndIntoTheNext) {
  const std::vector<uint8_t> song(song_module, song_module + song_module_size);
  const int pass = ticks_in_one_pass(song);
  ASSERT_GT(pass, 0);
  const Comparison c = compare(song, pass + 64);
  EXPECT_EQ(c.first_mismatch, -1) << "tick " << c.first_mismatch << ": " << c.what;
  EXPECT_EQ(c.ticks, pass + 64);
}

// The peer's writes into an emulated chip of ours, to be heard.
class ChipOpl : public Copl {
 public:
  explicit ChipOpl(OplChip& chip) : chip_(chip) {}
  void write(int reg, int val) override { opl_write(chip_, static_cast<uint8_t>(reg), static_cast<uint8_t>(val)); }
  void init() override {}

 private:
  OplChip& chip_;
};

TEST(PeerPlayer, SoundsOurSongAsLoudInEveryPosition) {
  using namespace song_report;
  const std::vector<uint8_t> song(song_module, song_module + song_module_size);
  const std::vector<PlayedRow> rows = played_rows(song, 1);
  const long frames = frame_of_tick(rows.back().tick + rows.back().ticks, opl_native_rate);

  // Ours, and the peer on the same emulator, its ticks on the same clock.
  auto render = [&](bool peer) {
    OplChip chip;
    EXPECT_TRUE(attach_adplug_emulator(chip, "nuked", opl_native_rate));
    HscPlayer ours{.module_size = song.size()};
    ChipOpl opl(chip);
    ChscPlayer theirs(&opl);
    const std::vector<uint8_t> peer_module = for_the_peer(song);
    const MemoryProvider provider(peer_module);
    if (peer)
      EXPECT_TRUE(theirs.load("song.hsc", provider));
    else
      hsc_player_call(ours, &chip, player_function::start_song, PlayerInputs{.module = song.data()});
    TickClock clock = make_tick_clock(opl_native_rate);
    std::vector<int16_t> out(2 * static_cast<std::size_t>(frames));
    const std::function<void(int)> peer_tick = [&](int) { theirs.update(); };
    render_music(ours, &chip, clock, out.data(), static_cast<int>(frames), peer ? &peer_tick : nullptr);
    return k_power(out, opl_native_rate);
  };
  const KPower ours = render(false), theirs = render(true);
  auto step = [&](std::size_t row) {
    return static_cast<std::size_t>((frame_of_tick(rows[row].tick, opl_native_rate) * 10 + opl_native_rate / 2) /
                                    opl_native_rate);
  };
  int positions = 0;
  for (std::size_t i = 0; i < rows.size() && rows[i].pass == 0;) {
    std::size_t j = i;
    while (j < rows.size() && rows[j].pass == 0 && rows[j].position == rows[i].position) ++j;
    const double a = integrated_loudness(ours, step(i), step(j)), b = integrated_loudness(theirs, step(i), step(j));
    EXPECT_GT(a, -40.0) << "position " << rows[i].position;
    EXPECT_NEAR(a, b, 0.5) << "position " << rows[i].position;
    ++positions;
    i = j;
  }
  EXPECT_EQ(positions, 11);
}

// What the song does not use: a jump entry, notes at the ends of the range,
// key offs on every channel, additive connection beyond its two drums.
TEST(PeerPlayer, PlaysASmallModuleOfTheOtherCasesAlike) {
  TestModule m(3);
  m.orders({0, 1, 2, hsc::jump_to(1)});
  const hsc::InstrumentRecord additive = {0x21, 0x01, 0x10, 0x08, 0xF4, 0xF2, 0x35, 0x45, 0x0B, 0x01, 0x02, 0x30};
  const hsc::InstrumentRecord fm = {0x01, 0x02, 0x00, 0x18, 0xF2, 0xF5, 0x13, 0x24, 0x06, 0x00, 0x00, 0x00};
  for (int i = 0; i < 9; ++i) m.instrument(i, i % 2 ? additive : fm);
  m.instrument(20, additive);
  for (int c = 0; c < 9; ++c) {
    m.cell(0, 0, c, static_cast<uint8_t>(1 + 11 * c), hsc::effect(hsc::set_volume, c));  // notes 1..89
    m.cell(0, 4, c, hsc::key_off);
    m.cell(0, 6, c, 96, hsc::effect(hsc::pitch_up, 3));  // the highest note, slid up
    m.cell(0, 8, c, hsc::no_note, hsc::effect(hsc::pitch_down, 2));
    m.cell(0, 10, c, hsc::instrument_change, 20);
    m.cell(0, 12, c, 50, hsc::effect(hsc::set_volume, 3));
  }
  m.cell(0, 20, 3, 40, hsc::end_pattern);
  m.cell(1, 0, 0, 30, hsc::effect(hsc::set_speed, 3));
  m.cell(1, 9, 1, 31, hsc::end_pattern);
  m.cell(2, 0, 2, 32, hsc::effect(hsc::set_speed, 0));
  m.cell(2, 5, 2, 33);
  const Comparison c = compare(m.bytes, 400);
  EXPECT_EQ(c.first_mismatch, -1) << "tick " << c.first_mismatch << ": " << c.what;
}

}  // namespace
