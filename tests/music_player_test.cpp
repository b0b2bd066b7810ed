// Our HSC player, register by register on a recording chip.
#include <gtest/gtest.h>

#include <map>

#include "intro_state/intro_state.h"
#include "music/music_control.h"
#include "tests/support/music.h"

namespace {
using opl::Slot;

// An instrument record whose bytes are all different, so that a byte in
// the wrong register shows.
hsc::InstrumentRecord distinct_record(int i) {
  hsc::InstrumentRecord r{};
  // The first eight bytes are kept and step by 11h: record 45h runs 56h, 67h, up to CDh, so none
  // wraps past FFh. Adding i also tells one record from its neighbour. The remaining bytes of the
  // loop are replaced below by values their registers can hold.
  for (int k = 0; k < hsc::fine_tune; ++k) r[k] = static_cast<uint8_t>(0x11 * (k + 1) + i);
  // Waveforms have two bits here. The two operators always get neighbouring values, so they differ
  // for every i (record 45h: 1 and 2) and a swap of carrier and modulator shows.
  r[hsc::carrier_waveform] = static_cast<uint8_t>(i & 3);
  r[hsc::modulator_waveform] = static_cast<uint8_t>((i + 1) & 3);
  // The connection bit stays clear, so the modulator counts as timbre. Tests that need an additive
  // instrument set the bit themselves.
  r[hsc::feedback_connection] = opl::ch_feedback_value(i & 7, false);  // FM
  // With no fine tune, tests can expect the plain table value for a note, such as 577 for note 57.
  r[hsc::fine_tune] = 0;
  return r;
}

TEST(HscPlayer, StartLoadsInstrumentCIntoChannelCWithTheCarrierAsSecondOperator) {
  TestModule m(1);
  m.orders({0});
  // Neighbouring records differ by one in each of their first eight bytes, so an instrument loaded
  // into the wrong channel is caught as well as a byte in the wrong register.
  for (int i = 0; i < 9; ++i) m.instrument(i, distinct_record(i));
  PlayerOnChip p;
  p.start(m.bytes);
  for (int c = 0; c < 9; ++c) {
    SCOPED_TRACE(c);
    const auto r = distinct_record(c);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_flags, c, Slot::carrier)), r[hsc::carrier_flags]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_flags, c, Slot::modulator)), r[hsc::modulator_flags]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_level, c, Slot::carrier)), r[hsc::carrier_level]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_level, c, Slot::modulator)), r[hsc::modulator_level]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_attack_decay, c, Slot::carrier)), r[hsc::carrier_attack_decay]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_attack_decay, c, Slot::modulator)), r[hsc::modulator_attack_decay]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_sustain_release, c, Slot::carrier)), r[hsc::carrier_sustain_release]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_sustain_release, c, Slot::modulator)),
              r[hsc::modulator_sustain_release]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_waveform, c, Slot::carrier)), r[hsc::carrier_waveform]);
    EXPECT_EQ(p.reg(opl::op_reg(opl::op_waveform, c, Slot::modulator)), r[hsc::modulator_waveform]);
    EXPECT_EQ(p.reg(opl::ch_reg(opl::ch_feedback, c)), r[hsc::feedback_connection]);
    // Loading the instruments must not sound anything: no tick has run yet, so no row has been
    // played.
    EXPECT_FALSE(p.key(c));
  }
  // Channel 3's operators sit at 08h and 0Bh: the second one is the carrier.
  EXPECT_EQ(p.reg(0x2B), distinct_record(3)[hsc::carrier_flags]);
  // These addresses are written out (20h + 08h here), so the check does not lean on op_reg, which
  // the loop above uses for its own expectations.
  EXPECT_EQ(p.reg(0x28), distinct_record(3)[hsc::modulator_flags]);
  // The chip ignores the waveform registers until this bit is set, so without it the waveforms
  // checked above would have no effect.
  EXPECT_EQ(p.reg(opl::test_register), opl::wave_select_enable);
}

// Later tests count on this timing: at the starting speed row r plays on tick 1 + 2r, so ticks(1)
// ends just after row 0 and two more ticks end just after row 1.
TEST(HscPlayer, FirstRowSoundsOnTheFirstTickAndRowsFollowTwoTicksApart) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 0, 57).cell(0, 1, 1, 57);
  PlayerOnChip p;
  p.start(m.bytes);
  EXPECT_FALSE(p.key(0));
  p.ticks(1);
  EXPECT_TRUE(p.key(0));
  EXPECT_FALSE(p.key(1));
  p.ticks(1);
  EXPECT_FALSE(p.key(1)) << "row 1 must wait for tick 3";
  p.ticks(1);
  EXPECT_TRUE(p.key(1));
}

// Notes count from 1 with twelve to a block: the block is (note - 1) / 12 and the remainder picks
// the frequency number. Note 57 gives 56 / 12 = 4, remainder 8, number 577.
struct NoteCase {
  uint8_t note;
  int block;
  int fnum;
};
class NoteFrequency : public testing::TestWithParam<NoteCase> {};

TEST_P(NoteFrequency, GivesTheBlockAndFrequencyNumberOfTheNote) {
  const NoteCase n = GetParam();
  TestModule m(1);
  m.orders({0}).cell(0, 0, 4, n.note);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  EXPECT_TRUE(p.key(4));
  EXPECT_EQ(p.block(4), n.block);
  EXPECT_EQ(p.fnum(4), n.fnum);
}

// Notes 12 and 13 sit on either side of a block boundary: the number falls from 686 back to 363
// while the block goes up by one. Note 96 is the last one that fits, in block 7.
INSTANTIATE_TEST_SUITE_P(Notes, NoteFrequency,
                         testing::Values(NoteCase{1, 0, 363}, NoteCase{2, 0, 385}, NoteCase{12, 0, 686},
                                         NoteCase{13, 1, 363}, NoteCase{48, 3, 686}, NoteCase{57, 4, 577},
                                         NoteCase{96, 7, 686}));

// Note 97 would need block 96 / 12 = 8, which the three block bits cannot hold. It acts as a key
// off instead.
TEST(HscPlayer, NotesAboveTheHighestBlockKeyTheChannelOff) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 0, 60).cell(0, 1, 0, 97);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  ASSERT_TRUE(p.key(0));
  p.ticks(2);
  EXPECT_FALSE(p.key(0));
  // Block 4 is that of note 60 (59 / 12). A block of 8 cut to three bits would read 0 here, so
  // this also shows that note 97 wrote no pitch of its own.
  EXPECT_EQ(p.block(0), 4);
}

TEST(HscPlayer, FineTuneIsAddedToTheFrequencyNumber) {
  TestModule m(1);
  auto record = distinct_record(0);
  record[hsc::fine_tune] = 0x5A;  // the lower nibble carries nothing
  // Channel 2 begins with instrument 2, so the record needs no instrument change to take effect.
  // The upper nibble of 5Ah gives the 5 that is added: 577 + 5 = 582.
  m.orders({0}).instrument(2, record).cell(0, 0, 2, 57);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  EXPECT_EQ(p.fnum(2), 577 + 5);
}

// The release goes on sounding after the key bit clears, so block and frequency must stay in the
// registers or the tail would jump in pitch.
TEST(HscPlayer, KeyOffEndsTheNoteAndKeepsItsPitch) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 5, 57).cell(0, 1, 5, hsc::key_off);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  ASSERT_TRUE(p.key(5));
  p.ticks(2);
  EXPECT_FALSE(p.key(5));
  EXPECT_EQ(p.block(5), 4);
  EXPECT_EQ(p.fnum(5), 577);
}

// The chip restarts an envelope only when the key bit goes from clear to set. Each new note must
// therefore key off first, even in row 1, which repeats the pitch of row 0. Six ticks cover the
// three rows, on ticks 1, 3 and 5.
TEST(HscPlayer, EveryNoteStartsItsEnvelopeAfresh) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 0, 57).cell(0, 1, 0, 57).cell(0, 2, 0, 59);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(6);
  EXPECT_EQ(p.key_ons(0), 3);
}

TEST(HscPlayer, InstrumentChangeLoadsTheLowSevenBitsAndIsNoEffect) {
  TestModule m(1);
  m.orders({0});
  m.instrument(0x45, distinct_record(0x45));
  // The second byte C5h would set the volume as an effect: here it names
  // instrument 45h.
  m.cell(0, 0, 1, 50).cell(0, 1, 1, hsc::instrument_change, 0xC5).cell(0, 2, 1, 50);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  ASSERT_TRUE(p.key(1));
  p.ticks(2);
  EXPECT_FALSE(p.key(1)) << "the change ends the note";
  const auto r = distinct_record(0x45);
  EXPECT_EQ(p.reg(opl::op_reg(opl::op_flags, 1, Slot::carrier)), r[hsc::carrier_flags]);
  // Record 45h has 78h as its carrier level, an attenuation of 56. Had C5h also been taken as a
  // volume effect, the attenuation would be 20.
  EXPECT_EQ(p.level(1, Slot::carrier), r[hsc::carrier_level]);
  EXPECT_EQ(p.reg(opl::ch_reg(opl::ch_feedback, 1)), r[hsc::feedback_connection]);
  // Row 2 falls on tick 5. The channel must still take notes after the change has keyed it off.
  p.ticks(2);
  EXPECT_TRUE(p.key(1));
}

// Channel 8's operators sit at 12h (modulator) and 15h (carrier): each
// register byte of the record goes to its own register, and nothing else
// is written but the key off.
TEST(HscPlayer, InstrumentChangeWritesEachRecordByteToItsRegister) {
  TestModule m(1);
  const auto r = distinct_record(0x45);
  m.orders({0}).instrument(0x45, r).cell(0, 0, 8, hsc::instrument_change, 0x45);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  // The map keeps only the last value written to a register, so a register written twice would go
  // unnoticed in it. The comparison with the log's size below catches that.
  std::map<int, int> written;
  for (const OplWrite& w : p.chip.log) written[w.reg] = w.value;
  const std::map<int, int> expected = {
      {0x35, r[0]}, {0x32, r[1]}, {0x55, r[2]}, {0x52, r[3]}, {0x75, r[4]},  {0x72, r[5]},
      {0x95, r[6]}, {0x92, r[7]}, {0xC8, r[8]}, {0xF5, r[9]}, {0xF2, r[10]}, {0xB8, 0x00},
  };
  // Carrier bytes come first in each pair of the record, so r[0] goes to 20h + 15h = 35h and r[1]
  // to 20h + 12h = 32h. B8h is 0 because channel 8 has played no note, so it has no block or
  // frequency to keep.
  EXPECT_EQ(written, expected);
  EXPECT_EQ(p.chip.log.size(), expected.size()) << "one write a register";
}

// --- effects ---------------------------------------------------------------

struct SlideCase {
  uint8_t effect;
  int change;
};
class Slide : public testing::TestWithParam<SlideCase> {};

TEST_P(Slide, MovesAHeldNoteByXPlusOneUnits) {
  const SlideCase s = GetParam();
  TestModule m(1);
  m.orders({0}).cell(0, 0, 3, 57).cell(0, 1, 3, hsc::no_note, s.effect).cell(0, 2, 3, hsc::no_note, s.effect);
  PlayerOnChip p;
  p.start(m.bytes);
  // Three ticks reach row 1 and its first slide. The next two ticks add exactly one more, so a
  // slide acts once a row, not once a tick, and starts from the pitch already reached: with 1Fh
  // 577, 593, 609.
  p.ticks(3);
  EXPECT_EQ(p.fnum(3), 577 + s.change);
  EXPECT_TRUE(p.key(3)) << "a slide keeps the note sounding";
  p.ticks(2);
  EXPECT_EQ(p.fnum(3), 577 + 2 * s.change);
  EXPECT_EQ(p.key_ons(3), 1) << "and does not strike it again";
}

// The note has to set its pitch before the slide is applied. In the other order the note would
// overwrite the move and the channel would read 577.
TEST_P(Slide, OnANotesOwnCellStartsTheNoteMoved) {
  const SlideCase s = GetParam();
  TestModule m(1);
  m.orders({0}).cell(0, 0, 3, 57, s.effect);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  EXPECT_EQ(p.fnum(3), 577 + s.change);
}

INSTANTIATE_TEST_SUITE_P(Effects, Slide,
                         testing::Values(SlideCase{0x10, 1}, SlideCase{0x13, 4}, SlideCase{0x1F, 16},
                                         SlideCase{0x20, -1}, SlideCase{0x27, -8}, SlideCase{0x2F, -16}));

// Both channels are pushed past an end. Channel 0 starts at 686 and gets 39 slides of 16, which
// would make 1310. Channel 1 starts at 363 and gets 23 slides down, 368 in all, which would make
// -5. The results must be held to 1023 and 0.
TEST(HscPlayer, SlidesStopAtTheEndsOfTheFrequencyRange) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 0, 12);
  for (int r = 1; r < 40; ++r) m.cell(0, r, 0, hsc::no_note, 0x1F);
  m.cell(0, 40, 1, 1);
  for (int r = 41; r < 64; ++r) m.cell(0, r, 1, hsc::no_note, 0x2F);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(2 * 64);
  EXPECT_EQ(p.fnum(0), opl::fnum_max);
  // The block bits lie directly above the frequency number, so a number let past 1023 would carry
  // into them and change the octave.
  EXPECT_EQ(p.block(0), 0) << "the block bits stay clear";
  EXPECT_EQ(p.fnum(1), 0);
}

TEST(HscPlayer, VolumeSetsTheCarrierAttenuationAndKeepsKeyScaling) {
  TestModule m(1);
  auto fm = distinct_record(0);
  fm[hsc::carrier_level] = opl::op_level_value(2, 10);
  fm[hsc::modulator_level] = opl::op_level_value(1, 20);
  auto additive = fm;
  additive[hsc::feedback_connection] |= opl::additive;
  m.orders({0}).instrument(0, fm).instrument(1, additive);
  // The effect's digit counts in steps of four: 5 gives attenuation 20. It replaces the
  // instrument's own attenuation of 10 and is not added to it.
  const uint8_t attenuation_20 = hsc::effect(hsc::set_volume, 5);
  m.cell(0, 0, 0, 50, attenuation_20).cell(0, 0, 1, 50, attenuation_20);
  m.cell(0, 1, 0, hsc::no_note, hsc::effect(hsc::set_volume, 0));
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(1);
  EXPECT_EQ(p.level(0, Slot::carrier), opl::op_level_value(2, 20));
  EXPECT_EQ(p.level(0, Slot::modulator), opl::op_level_value(1, 20)) << "in FM the modulator is timbre";
  EXPECT_EQ(p.level(1, Slot::carrier), opl::op_level_value(2, 20));
  EXPECT_EQ(p.level(1, Slot::modulator), opl::op_level_value(1, 20)) << "additive: the modulator is heard too";
  // Volume 0 is full level, louder than the instrument's own attenuation of 10, so the effect can
  // raise the level as well as lower it. The key scale bits, 2, stay in place.
  p.ticks(2);
  EXPECT_EQ(p.level(0, Slot::carrier), opl::op_level_value(2, 0));
}

TEST(HscPlayer, SpeedSetsTicksPerRowFromItsOwnRow) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 8, 50, hsc::effect(hsc::set_speed, 4)).cell(0, 1, 8, 52);
  PlayerOnChip p;
  p.start(m.bytes);
  // Speed x means x + 1 ticks a row. Speed 4 set on row 0 already lengthens that row, so row 1
  // plays on tick 6 and the channel still holds note 50 after tick 5.
  p.ticks(5);
  EXPECT_EQ(p.fnum(8), hsc::note_fnum[1]) << "row 1 waits 5 ticks";
  p.ticks(1);
  EXPECT_EQ(p.fnum(8), hsc::note_fnum[3]);
}

TEST(HscPlayer, EndPatternMovesOnAfterItsRow) {
  TestModule m(2);
  m.orders({0, 1}).cell(0, 2, 6, 50, hsc::end_pattern).cell(0, 3, 6, 60).cell(1, 0, 6, 70);
  PlayerOnChip p;
  p.start(m.bytes);
  // Rows 0, 1 and 2 take ticks 1, 3 and 5, so the next position starts on tick 7. Its note 70 is
  // in block 5, while the skipped note 60 would give block 4.
  p.ticks(2 * 3 + 1);
  EXPECT_EQ(p.player.position, 1);
  EXPECT_EQ(p.block(6), 69 / 12) << "row 0 of the next position, not row 3";
}

// --- order list ------------------------------------------------------------

struct OrderCase {
  const char* name;
  std::vector<uint8_t> orders;
  std::vector<int> patterns_played;  // one per position passed
};
class OrderList : public testing::TestWithParam<OrderCase> {};

// Pattern p holds a note of block p + 1 on row 0 and ends there.
TEST_P(OrderList, LeadsPlayThroughThePatterns) {
  const OrderCase& o = GetParam();
  TestModule m(4);
  for (int i = 0; i < static_cast<int>(o.orders.size()); ++i) m.bytes[hsc::order_offset + i] = o.orders[i];
  // Pattern 0 uses note 13, in block 1, and not a note of block 0. A channel that has played
  // nothing reads block 0, which the test then records as -1 and not as pattern 0.
  for (int pat = 0; pat < 4; ++pat)
    m.cell(pat, 0, 0, static_cast<uint8_t>(1 + hsc::notes_per_block * (pat + 1)), hsc::end_pattern);
  PlayerOnChip p;
  p.start(m.bytes);
  std::vector<int> played;
  for (std::size_t i = 0; i < o.patterns_played.size(); ++i) {
    // Each pattern lasts one row, so two ticks pass one position. Markers must be followed within
    // the same tick that plays the next row; one that took time of its own would shift the list of
    // patterns.
    p.ticks(2);
    played.push_back(p.block(0) - 1);
  }
  EXPECT_EQ(played, o.patterns_played);
}

// In JumpGoesToN the marker at position 2 leads to position 4, so pattern 3 at position 3 is never
// heard. Jumps to 49 and above count as jumps to 0, which is why Jump49IsZero repeats pattern 1.
INSTANTIATE_TEST_SUITE_P(
    Markers, OrderList,
    testing::Values(OrderCase{"EndLoopsToZero", {2, 1, hsc::order_end}, {2, 1, 2, 1, 2}},
                    OrderCase{"JumpGoesToN", {0, 1, hsc::jump_to(4), 3, 2}, {0, 1, 2, 0, 1, 2}},
                    OrderCase{"Jump48", [] {
                                // Position 48 is the furthest a jump can reach. Play goes on from
                                // there to position 49, then meets the end marker behind it and
                                // returns to position 0.
                                std::vector<uint8_t> v(hsc::order_length, hsc::order_end);
                                v[0] = 1;
                                v[1] = hsc::jump_to(48);
                                v[48] = 3;
                                v[49] = 2;
                                return v;
                              }(),
                              {1, 3, 2, 1}},
                    OrderCase{"Jump49IsZero", {1, hsc::jump_to(49), 3}, {1, 1, 1}},
                    OrderCase{"Jump120IsZero", {2, hsc::jump_to(120), 3}, {2, 2}},
                    OrderCase{"PastTheLastPositionIsZero",
                              [] {
                                // No entry is an end marker, so only running off the end of the
                                // list can bring play back to position 0. Pattern 2 stands there
                                // alone and marks the return.
                                std::vector<uint8_t> v(hsc::order_length, 1);
                                v[0] = 2;
                                return v;
                              }(),
                              [] {
                                std::vector<int> v(hsc::order_length + 1, 1);
                                v.front() = v.back() = 2;
                                return v;
                              }()}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(HscPlayer, PatternsTheModuleDoesNotHoldPlayEmptyAndSafely) {
  // One pattern held; the order list names pattern 7 and jumps onto a
  // marker. Nothing is read past the module (ASan would see it) and play
  // goes on.
  TestModule m(1);
  m.orders({0, 7, hsc::jump_to(3), hsc::order_end}).cell(0, 0, 0, 50, hsc::end_pattern);
  PlayerOnChip p;
  p.start(m.bytes);
  p.ticks(2);
  EXPECT_EQ(p.key_ons(0), 1);
  p.mark();
  p.ticks(2 * 64 + 2 * 64);  // pattern 7 empty, then the jump onto the FFh at position 3
  EXPECT_EQ(p.key_ons(0), 0);
  // The position moves on as soon as the last row has played, but what stands there is read only
  // when the next row is due. So it rests on 4 here, although that entry is an end marker.
  EXPECT_EQ(p.player.position, 4);
  p.ticks(2);  // position 4 ends the song: pattern 0 again
  EXPECT_EQ(p.key_ons(0), 1);
}

// The nine starting instruments alone, at 12 bytes each, need 108 bytes, so 100 cannot hold a
// header. No tick may then write to the chip.
TEST(HscPlayer, AModuleTooShortForItsHeaderStaysSilent) {
  std::vector<uint8_t> stub(100, 0x41);
  PlayerOnChip p;
  p.start(stub);
  p.ticks(50);
  EXPECT_TRUE(p.chip.log.empty());
}

// --- fade, stop, poll, detect ----------------------------------------------

class SongRunning : public testing::Test {
 protected:
  // A note on every channel at every row, at several volumes and both
  // connections, with key scaling bits set.
  SongRunning() : m(1) {
    m.orders({0});
    for (int i = 0; i < 9; ++i) {
      auto r = distinct_record(i);
      // The attenuations run from 0 to 40 here and from 0 to 24 for the modulators, all short of
      // 63, so no channel is silent before a fade or stop makes it so.
      r[hsc::carrier_level] = opl::op_level_value(1, 5 * i);
      r[hsc::modulator_level] = opl::op_level_value(2, 3 * i);
      if (i % 3 == 0) r[hsc::feedback_connection] |= opl::additive;
      m.instrument(i, r);
    }
    // The notes stay within 30 to 69, so each cell strikes a real note. Row 8 sets the volume on
    // every channel and plays on tick 17, during the fade in both tests that run one to its end: a
    // volume effect must not undo the fade.
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 9; ++c)
        m.cell(0, r, c, static_cast<uint8_t>(30 + (r + c) % 40), r == 8 ? hsc::effect(hsc::set_volume, 2) : 0);
    p.start(m.bytes);
  }
  // Channels 0, 3 and 6 are the additive ones, as set in the constructor, and only their
  // modulators are heard directly. On the others the modulator shapes the timbre and may keep its
  // level in a silent song.
  bool all_silent() const {
    for (int c = 0; c < 9; ++c) {
      if ((p.level(c, Slot::carrier) & opl::level_mask) != opl::quietest) return false;
      if (c % 3 == 0 && (p.level(c, Slot::modulator) & opl::level_mask) != opl::quietest) return false;
    }
    return true;
  }
  TestModule m;
  PlayerOnChip p;
};

TEST_F(SongRunning, FadeReachesSilenceOnTheSixtyThirdTickAndTheSongRunsOn) {
  p.ticks(10);
  const auto before = p.chip.regs;
  hsc_player_call(p.player, &p.chip, player_function::fade_out, {});
  EXPECT_EQ(p.chip.regs, before) << "the fade returns at once, changing nothing";
  // One step short, a carrier that started at attenuation 0 stands at 63 * 62 / 63 = 62, just
  // audible. Only step 63 brings every starting level to 63.
  p.ticks(62);
  EXPECT_FALSE(all_silent());
  p.ticks(1);
  EXPECT_TRUE(all_silent());
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(p.level(c, Slot::carrier) & opl::key_scale_mask, opl::op_level_value(1, 0)) << c;
    if (c % 3) {
      EXPECT_EQ(p.level(c, Slot::modulator), opl::op_level_value(2, 3 * c)) << "FM modulator untouched " << c;
    }
  }
  p.mark();
  p.ticks(64);
  EXPECT_GT(p.key_ons(4), 0) << "the song goes on, silently";
  EXPECT_TRUE(all_silent());
}

TEST_F(SongRunning, FadeStepsShowInTheRegisterStreamOneATick) {
  p.ticks(9);  // the last row played at tick 9; the next plays at 11
  hsc_player_call(p.player, &p.chip, player_function::fade_out, {});
  int previous = p.level(1, Slot::carrier) & opl::level_mask;
  for (int t = 1; t <= 63; ++t) {
    p.ticks(1);
    const int now = p.level(1, Slot::carrier) & opl::level_mask;
    // Channel 1 starts at attenuation 5 and has reached 5 + 58 * 7 / 63 = 11 when row 8 sets
    // volume 2, attenuation 8. Written as it is, that 8 would make the song louder again for a
    // moment.
    EXPECT_GE(now, previous) << "tick " << t;
    previous = now;
  }
  EXPECT_EQ(previous, opl::quietest);
}

TEST_F(SongRunning, StopKeysEveryChannelOffAtFullAttenuationAndUnhooksTheTick) {
  p.ticks(5);
  hsc_player_call(p.player, &p.chip, player_function::stop_song, {});
  for (int c = 0; c < 9; ++c) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(p.key(c));
    EXPECT_EQ(p.level(c, Slot::carrier) & opl::level_mask, opl::quietest);
    // Unlike the fade, stop takes every modulator to full attenuation, whatever the channel's
    // connection.
    EXPECT_EQ(p.level(c, Slot::modulator) & opl::level_mask, opl::quietest);
  }
  p.mark();
  p.ticks(20);
  EXPECT_TRUE(p.chip.log.empty());
}

TEST_F(SongRunning, StopDuringTheFadeSilencesAtOnce) {
  p.ticks(3);
  hsc_player_call(p.player, &p.chip, player_function::fade_out, {});
  // Ten steps leave the fade far from silence, so the silence checked next has to come from stop
  // itself.
  p.ticks(10);
  hsc_player_call(p.player, &p.chip, player_function::stop_song, {});
  EXPECT_TRUE(all_silent());
  for (int c = 0; c < 9; ++c) EXPECT_FALSE(p.key(c));
}

TEST(HscPlayer, PollModeNotesTicksAndFunctionOnePlaysThemOneByOne) {
  TestModule m(1);
  m.orders({0}).cell(0, 0, 0, 50).cell(0, 1, 0, 80);
  PlayerOnChip p;
  // Started with poll 1, the player only counts timer ticks. Each call of function 1 then plays
  // one of the three pending ticks, and the fourth call finds none.
  p.start(m.bytes, 1);
  p.ticks(3);
  EXPECT_FALSE(p.key(0)) << "ticks wait for function 1";
  hsc_player_call(p.player, &p.chip, player_function::poll_tick, {});
  EXPECT_TRUE(p.key(0));
  EXPECT_EQ(p.block(0), 4);
  hsc_player_call(p.player, &p.chip, player_function::poll_tick, {});
  EXPECT_EQ(p.block(0), 4) << "tick 2 plays no row";
  hsc_player_call(p.player, &p.chip, player_function::poll_tick, {});
  EXPECT_EQ(p.block(0), 6);
  p.mark();
  hsc_player_call(p.player, &p.chip, player_function::poll_tick, {});
  EXPECT_TRUE(p.chip.log.empty()) << "no tick was pending";
}

TEST(HscPlayer, DetectFindsTheCardAt388hOnlyWhenAChipIsAttached) {
  OplChip chip = make_recording_chip();
  HscPlayer with;
  HscPlayer without;
  // Port 0 leaves the choice of port to the player, which answers with the one it found. A port
  // given by the caller must be the card's own: 220h is refused even with a chip attached.
  const PlayerAnswer found = hsc_player_call(with, &chip, player_function::detect_card, PlayerInputs{.port = 0});
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.port, adlib_index_port);
  EXPECT_TRUE(hsc_player_call(with, &chip, player_function::detect_card, PlayerInputs{.port = adlib_index_port}).found);
  EXPECT_FALSE(hsc_player_call(with, &chip, player_function::detect_card, PlayerInputs{.port = 0x220}).found);
  EXPECT_FALSE(hsc_player_call(without, nullptr, player_function::detect_card, PlayerInputs{.port = 0}).found);
}

// music_start/fade/stop through our player: with no card, nothing after
// the detection reaches it.
TEST(MusicControl, WithNoCardOnlyDetectionReachesThePlayer) {
  HscPlayer player;  // no chip
  std::vector<int> calls;
  Pc pc;
  // The callback holds references to player and calls, so both are declared before pc and outlive
  // it.
  pc.music_player = [&](int f, const PlayerInputs& in) {
    calls.push_back(f);
    return hsc_player_call(player, nullptr, f, in);
  };
  IntroState s;
  music_start(s, pc);
  music_fade(s, pc);
  music_stop(s, pc);
  // Fade and stop were called too, yet the list holds detection alone: with music_on at 0 they
  // must not reach the player.
  EXPECT_EQ(s.music_on, 0);
  EXPECT_EQ(calls, std::vector<int>{player_function::detect_card});
}

TEST(MusicControl, WithACardTheSongStartsFadesAndStops) {
  OplChip chip = make_recording_chip();
  // The inputs carry the module as a bare pointer, so the player has to be told its size
  // beforehand to know where the data ends.
  HscPlayer player{.module_size = song_module_size};
  Pc pc;
  pc.music_player = [&](int f, const PlayerInputs& in) { return hsc_player_call(player, &chip, f, in); };
  IntroState s;
  music_start(s, pc);
  ASSERT_EQ(s.music_on, 1);
  EXPECT_TRUE(player.handler_installed);
  for (int t = 0; t < 100; ++t) hsc_timer_tick(player, &chip);
  music_fade(s, pc);
  EXPECT_TRUE(player.fading);
  music_stop(s, pc);
  EXPECT_FALSE(player.handler_installed);
  for (int c = 0; c < 9; ++c) EXPECT_FALSE(chip.regs[opl::ch_reg(opl::ch_key_block, c)] & opl::key_on);
}

}  // namespace

// An instrument loaded while the fade runs starts at the fade's level, not
// at its own: with the fade at step f of 63, an attenuation a is written as
// a + (63 - a) * f / 63, rounded down. A modulator is faded only when the
// connection is additive. The values below are worked out by hand.
TEST(HscPlayer, AnInstrumentLoadedDuringTheFadeStartsAtTheFadesLevel) {
  hsc::InstrumentRecord fm{}, additive{};
  fm[hsc::carrier_level] = opl::op_level_value(0, 0);
  fm[hsc::modulator_level] = opl::op_level_value(0, 16);
  additive[hsc::carrier_level] = opl::op_level_value(0, 8);
  additive[hsc::modulator_level] = opl::op_level_value(0, 16);
  additive[hsc::feedback_connection] = opl::additive;
  TestModule m(1);
  // Channel 0 starts with instrument 0 (FM); its row 4 loads instrument 1
  // (additive), its row 8 loads instrument 0 again.
  m.orders({0}).instrument(0, fm).instrument(1, additive);
  m.cell(0, 0, 0, 50).cell(0, 4, 0, hsc::instrument_change, 1).cell(0, 8, 0, hsc::instrument_change, 0);
  PlayerOnChip p;
  p.start(m.bytes);
  // The fade starts before the first tick, so the fade step and the tick number are the same
  // throughout this test.
  hsc_player_call(p.player, &p.chip, player_function::fade_out, {});
  // Row r plays on tick 1 + 2r, after that tick's fade step: row 4 on tick
  // 9, at fade step 9.
  p.ticks(8);
  EXPECT_EQ(p.level(0, Slot::modulator), 16) << "an FM modulator is timbre: not faded";
  p.ticks(1);
  // The product is taken before the division: 47 * 9 = 423, over 63 gives 6, and 16 + 6 = 22.
  // Dividing first would give 0. No key scale bits are set, so the whole register equals the
  // attenuation.
  EXPECT_EQ(p.level(0, Slot::modulator), 16 + 47 * 9 / 63);  // 22
  EXPECT_EQ(p.level(0, Slot::carrier), 8 + 55 * 9 / 63);     // 15
  p.ticks(1);
  EXPECT_EQ(p.level(0, Slot::modulator), 16 + 47 * 10 / 63);  // 23: the fade goes on over it
  // Row 8 on tick 17 brings the FM instrument back: its modulator at its
  // own level, its carrier at the fade's.
  p.ticks(7);
  EXPECT_EQ(p.level(0, Slot::modulator), 16);
  EXPECT_EQ(p.level(0, Slot::carrier), 0 + 63 * 17 / 63);  // 17
  p.ticks(1);
  // The fade has to go by the instrument now loaded. If it still took the channel for additive,
  // step 18 would move this level.
  EXPECT_EQ(p.level(0, Slot::modulator), 16) << "and later fade steps leave it";
}
