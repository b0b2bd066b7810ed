// The song: the committed module is what its text source compiles to, it
// has the shape the intro relies on, it loops without a seam, and it holds
// the goals its score is written to, measured as song_report measures them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "music/music_control.h"
#include "pc/hsc_module.h"
#include "sound/opl_adplug.h"
#include "sound/tick_clock.h"
#include "tests/support/files.h"
#include "tests/support/music.h"
#include "tools/song_compiler.h"
#include "tools/song_measures.h"

namespace {

// Climbs two levels from this source's own path, out of tests/ to the root, so the tests find
// music/ there. Where the compiler was given a relative path, the result is relative too and
// depends on the directory the tests run in.
const std::filesystem::path source_dir = std::filesystem::path(__FILE__).parent_path().parent_path();

// Gives a fresh copy of the embedded bytes, so a caller may alter its vector, as goals::render
// does, without touching the module the other tests read.
std::vector<uint8_t> song() { return {song_module, song_module + song_module_size}; }

// Ties three forms of the song together: the text source, the committed binary and the embedded
// array. The array is the common side of both comparisons, so a change to song.txt has to be
// carried into both of the others before this passes.
TEST(Song, TheEmbeddedModuleIsWhatSongTxtCompilesTo) {
  const std::string source = read_file(source_dir / "music" / "song.txt");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(songc::compile_song(source), song());
  const std::string committed = read_file(source_dir / "music" / "song.hsc");
  // Copying through iterators turns char into uint8_t. Where char is signed, bytes from 0x80 up
  // would otherwise be negative and could not be compared with the module's.
  const std::vector<uint8_t> file(committed.begin(), committed.end());
  EXPECT_EQ(file, song());
}

TEST(Song, HoldsFivePatternsInSevenThousandThreeHundredFortySevenBytes) {
  EXPECT_EQ(song_module_size, 7347u);
  // The size worked out: five patterns of 64 rows, 9 channels and 2 bytes a cell make 5760 bytes;
  // the 51 orders and the instrument table before them make the other 1587.
  EXPECT_EQ(song_module_size, hsc::module_size(5));
}

TEST(Song, OrderListPlaysElevenPositionsThenLoops) {
  const std::vector<uint8_t> orders(song_module + hsc::order_offset,
                                    song_module + hsc::order_offset + hsc::order_length);
  // Twelve entries are compared, the eleven positions played and the 0xFF that ends them. The
  // tests further down count positions from 0 in this list, so reordering the song moves the
  // indices they use.
  EXPECT_EQ(std::vector<uint8_t>(orders.begin(), orders.begin() + 12),
            (std::vector<uint8_t>{0, 1, 1, 2, 2, 4, 1, 1, 3, 3, 4, 0xFF}));
  // Behind the end marker: patterns 6 to 15 round and round, none held.
  for (int i = 12; i < hsc::order_length; ++i) EXPECT_EQ(orders[i], 6 + (i - 12) % 10) << i;
}

// The instruments the song plays: the nine channels start on 0..8 and the
// patterns change to the rest.
std::set<int> instruments_played() {
  // A set, since a patch may be chosen many times. It scans whole patterns as stored, so a change
  // on a row behind a pattern break counts as played too.
  std::set<int> played;
  for (int c = 0; c < hsc::channels; ++c) played.insert(c);
  for (int p = 0; p < 5; ++p)
    for (int r = 0; r < hsc::rows; ++r)
      for (int c = 0; c < hsc::channels; ++c) {
        const std::size_t at = hsc::cell_at(p, r, c);
        // In a cell with the change bit the second byte is the instrument's number, not an effect:
        // "i09" is stored as 0x80, 9 and adds 9 here.
        if (song_module[at] & hsc::instrument_change) played.insert(song_module[at + 1] & 0x7F);
      }
  return played;
}

TEST(Song, ChannelsStartOnInstrumentsThatSoundAndTheRestAreZero) {
  // Lead, echo, vibes and their echo, the reed that sings theme A's
  // second statements with its echo, the open's arpeggio and the lead an
  // octave up.
  const std::set<int> played = instruments_played();
  // Instruments 0 to 14 must be exactly the ones played: a gap, or a change to number 15 or above,
  // fails.
  std::set<int> expected;
  for (int i = 0; i <= 14; ++i) expected.insert(i);
  EXPECT_EQ(played, expected);
  for (int i = 0; i < hsc::instrument_count; ++i) {
    const uint8_t* r = song_module + hsc::instrument_at(i);
    // An unplayed slot has to be all zero, so a patch left behind when the song stops using it is
    // caught, as is a played slot that was never filled.
    const bool zero = std::all_of(r, r + hsc::instrument_size, [](uint8_t b) { return b == 0; });
    if (played.count(i)) {
      EXPECT_FALSE(zero) << i;
      EXPECT_NE(opl::op_high_rate(r[hsc::carrier_attack_decay]), 0) << "attack rate 0 never sounds: " << i;
    } else {
      EXPECT_TRUE(zero) << i;
    }
  }
}

TEST(Song, UsesEveryEffectOfTheFormat) {
  std::set<int> kinds;
  for (int p = 0; p < 5; ++p)
    for (int r = 0; r < hsc::rows; ++r)
      for (int c = 0; c < hsc::channels; ++c) {
        const hsc::Cell cell = hsc::read_cell(&song_module[hsc::cell_at(p, r, c)]);
        // The second byte of such a cell is an instrument number and would be miscounted as an
        // effect.
        if (hsc::is_instrument_change(cell.note)) continue;
        const uint8_t e = cell.effect;
        // The pattern break is one whole byte value, so it is kept as it is; the other effects
        // carry an amount in the low four bits and are reduced to their kind. Thus 0x10 and 0x1F
        // both count as pitch_up.
        if (e) kinds.insert(e == hsc::end_pattern ? e : hsc::effect_kind(e));
      }
  // Equality works both ways: an effect the song stops using fails, and so does a kind outside
  // these five.
  EXPECT_EQ(kinds, (std::set<int>{hsc::end_pattern, hsc::pitch_up, hsc::pitch_down, hsc::set_volume, hsc::set_speed}));
}

// Everything that shapes the sound: operator and channel registers, and
// the pitch of every keyed note. The pitch of a released note only colours
// its tail and is left out.
std::vector<uint8_t> sounding_state(const OplChip& chip) {
  // Starts from a copy of all registers and blanks what does not matter, so a register nobody
  // thought of is still compared.
  std::vector<uint8_t> s(chip.regs.begin(), chip.regs.end());
  for (int c = 0; c < opl::channels; ++c) {
    const uint8_t kb = chip.regs[opl::ch_reg(opl::ch_key_block, c)];
    if (!(kb & opl::key_on)) {
      // The pitch is split over two registers, the block and high bits beside the key-on bit and
      // the low eight bits apart, so both are cleared. Clearing one would leave half of a stale
      // pitch in the comparison.
      s[opl::ch_reg(opl::ch_key_block, c)] = 0;
      s[opl::ch_reg(opl::ch_fnum_low, c)] = 0;
    }
  }
  return s;
}

TEST(Song, TheSecondPassSoundsTickForTickLikeTheFirst) {
  const std::vector<uint8_t> module = song();
  PlayerOnChip p;
  p.start(module);
  // From the order list: patterns 0, 1 and 2 fill seven positions, 7 * 128 = 896; pattern 3 plays
  // twice, 2 * 256 = 512; pattern 4 twice, 2 * 64 = 128. Together 1536. A change to the orders,
  // the speeds or a break needs a new number here.
  constexpr int pass = 1536;  // ticks: patterns of 128 ticks, 3 swung at 256, 4 short at 64
  std::vector<std::vector<uint8_t>> first;
  for (int t = 0; t < pass; ++t) {
    p.ticks(1);
    // Taken after the tick has run, so first[0] is the state the first tick leaves. The second
    // loop must step before it compares, in the same way.
    first.push_back(sounding_state(p.chip));
  }
  // Index 11 holds the end marker. The player has moved on to it but not yet acted on it; that
  // happens in the next tick, the first of the second pass.
  EXPECT_EQ(p.player.position, 11) << "one pass ends at the marker";
  EXPECT_EQ(p.player.row, 0);
  for (int t = 0; t < pass; ++t) {
    p.ticks(1);
    // An assertion that stops the test, since one slip in timing would make the ticks after it
    // fail as well.
    ASSERT_EQ(sounding_state(p.chip), first[t]) << "tick " << t + 1 << " of the second pass";
  }
}

TEST(Song, SoundsWithoutClippingInEverySectionAndFadesAway) {
  OplChip chip;
  ASSERT_TRUE(attach_adplug_emulator(chip, "nuked", opl_native_rate));
  // The module's size is set before start_song hands over the bytes.
  HscPlayer player{.module_size = song_module_size};
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = song_module});
  TickClock clock = make_tick_clock(opl_native_rate);
  // Sections of 128 ticks (7 s): each must be heard, none clipped.
  const int section = static_cast<int>(128 * 65536LL * opl_native_rate / 1193182);
  // Two samples a frame, left and right interleaved. The shorter renders below reuse the buffer
  // and fill just its start.
  std::vector<int16_t> out(2 * static_cast<std::size_t>(section));
  // Measures the first `frames` frames in `out`, both channels together. The count must match the
  // render just made, or older sound left in the buffer is measured with it.
  auto rms_and_peak = [&](int frames) {
    double sum = 0;
    int peak = 0;
    for (int i = 0; i < 2 * frames; ++i) {
      sum += double(out[i]) * out[i];
      peak = std::max(peak, std::abs(int(out[i])));
    }
    return std::pair{std::sqrt(sum / (2 * frames)), peak};
  };
  // Twelve sections of 128 ticks are the 1536 ticks of one pass, so the fade below begins as the
  // song comes round again.
  for (int s = 0; s < 12; ++s) {
    render_music(player, &chip, clock, out.data(), section);
    const auto [rms, peak] = rms_and_peak(section);
    EXPECT_GT(rms, 1000) << "section " << s;  // about -30 dB of full scale
    EXPECT_LT(peak, 30000) << "section " << s;
  }
  hsc_player_call(player, &chip, player_function::fade_out, {});
  const int fade = static_cast<int>(64 * 65536LL * opl_native_rate / 1193182);
  render_music(player, &chip, clock, out.data(), fade);
  // Noted once the 64 ticks of fading are over. The half second rendered next is about nine ticks,
  // some four rows at two ticks a row, so a running song cannot be back on the same row.
  const int row = player.row;
  render_music(player, &chip, clock, out.data(), opl_native_rate / 2);
  const auto [faded, peak] = rms_and_peak(opl_native_rate / 2);
  EXPECT_LT(faded, 60) << "the chip's full attenuation, about 45 dB down";
  EXPECT_NE(player.row, row) << "the song is still running";
}

// --- the goals ---------------------------------------------------------------

namespace goals {
using namespace song_report;

// Channel numbers. The drums' numbers serve as instrument numbers too, since channel c starts on
// instrument c.
constexpr int kick = 0, snare = 1, hat = 2, lead = 7;
// Channels 3 to 8, everything but the drums. Channel 3 is the bass in the renders below.
constexpr ChannelFlags pitched = {false, false, false, true, true, true, true, true, true};
constexpr ChannelFlags pads = {false, false, false, false, true, true, true, false, false};

// One pass as played, cut into its order positions.
struct Pass {
  // Also holds rows from behind the pass, marked with another pass number; code that wants one
  // pass has to stop at positions.back().second.
  std::vector<PlayedRow> rows = played_rows(song(), 1);
  // Half-open ranges of indices into `rows`: first is the position's first row, second the one
  // behind its last.
  std::vector<std::pair<std::size_t, std::size_t>> positions;  // rows of each
  // Cuts where the position changes, not the pattern. Pattern 1 played at positions 1 and 2
  // therefore gives two entries, which the comparison of repeats depends on.
  Pass() {
    for (std::size_t i = 0; i < rows.size() && rows[i].pass == 0;) {
      std::size_t j = i;
      while (j < rows.size() && rows[j].pass == 0 && rows[j].position == rows[i].position) ++j;
      positions.push_back({i, j});
      i = j;
    }
  }
  int pattern(std::size_t position) const { return rows[positions[position].first].pattern; }
};

// The song played through `keep`'s channels alone (the others' notes taken
// out), one pass and the position it lands on, on the default emulator.
std::vector<int16_t> render(const ChannelFlags& keep, long frames) {
  std::vector<uint8_t> module = song();
  for (int p = 0; p < 5; ++p)
    for (int r = 0; r < hsc::rows; ++r)
      for (int c = 0; c < hsc::channels; ++c) {
        uint8_t& note = module[hsc::cell_at(p, r, c)];
        // Only the note byte goes. Effects stay, since a speed change or pattern break on a
        // silenced channel still steers the whole song, and so do instrument changes. The partial
        // renders thus keep time with the full mix and can be compared with it step by step.
        if (!keep[c] && !hsc::is_instrument_change(note)) note = hsc::no_note;
      }
  OplChip chip;
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(attach_adplug_emulator(chip, "nuked", opl_native_rate));
  HscPlayer player{.module_size = module.size()};
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = module.data()});
  TickClock clock = make_tick_clock(opl_native_rate);
  std::vector<int16_t> out(2 * static_cast<std::size_t>(frames));
  render_music(player, &chip, clock, out.data(), static_cast<int>(frames));
  return out;
}

// The renders the loudness goals need, made once for the tests below.
struct Heard {
  // Members are initialised in the order they are declared: `frames` needs `pass`, and the renders
  // need `frames`. Moving one up would read a member that is not yet set.
  Pass pass;
  long frames = frame_of_tick(pass.rows.back().tick + pass.rows.back().ticks, opl_native_rate);
  std::vector<int16_t> mix = render(ChannelFlags{true, true, true, true, true, true, true, true, true}, frames);
  KPower mix_power = k_power(mix, opl_native_rate);
  KPower lead_power = k_power(render(ChannelFlags{false, false, false, false, false, false, false, true, false}, frames),
                              opl_native_rate);
  KPower pads_power = k_power(render(pads, frames), opl_native_rate);
  KPower bass_power = k_power(render(ChannelFlags{false, false, false, true, false, false, false, false, false}, frames),
                              opl_native_rate);

  std::size_t step(std::size_t row) const {
    // The nearest tenth of a second, the step the power measurements are indexed by. Tick 128
    // falls at 7.03 s and gives step 70; adding half the rate rounds instead of cutting off.
    return static_cast<std::size_t>((frame_of_tick(pass.rows[row].tick, opl_native_rate) * 10 + opl_native_rate / 2) /
                                    opl_native_rate);
  }
  // The loudness of positions [first, last] in a render.
  double loudness(const KPower& p, std::size_t first, std::size_t last) const {
    // The end is the start of the row behind `last`, so `rows` must hold one there: for position 9
    // it is the first row of position 10.
    return integrated_loudness(p, step(pass.positions[first].first), step(pass.positions[last].second));
  }
};

const Heard& heard() {
  // Built on the first call and shared by the tests that measure sound, as it renders the song
  // four times. Tests that need just the notes make their own Pass.
  static const Heard h;
  return h;
}

// The notes of the pitched voices sounding on a row: the chord under a hit.
std::vector<int> chord_at(const PlayedRow& r) {
  // A note of 0 means the channel is silent. Notes come in channel order, and doubled ones stay
  // in.
  std::vector<int> chord;
  for (int c = 0; c < hsc::channels; ++c)
    if (pitched[c] && r.note[c]) chord.push_back(r.note[c]);
  return chord;
}

TEST(SongGoals, TheKickPlaysTheLowestVoiceAndNoDrumSitsASemitoneFromTheChord) {
  // The drums' patches sound their notes as written (multiple 1).
  for (int d : {kick, snare, hat})
    EXPECT_EQ(song_module[hsc::instrument_at(d) + hsc::carrier_flags] & 15, 1) << d;
  const Pass pass;
  int hits = 0;
  for (std::size_t i = 0; i < pass.positions.back().second; ++i) {
    const PlayedRow& r = pass.rows[i];
    for (int d : {kick, snare, hat}) {
      if (!r.attack[d]) continue;
      ++hits;
      const AgainstChord a = against_chord(r.note[d], chord_at(r));
      EXPECT_FALSE(a.semitone) << "drum " << d << " " << note_name(r.note[d]) << " at pattern " << r.pattern << " row "
                               << r.row;
      // The root is asked of the kick alone; snare and hat need only keep clear of a semitone.
      if (d == kick) {
        EXPECT_TRUE(a.on_root) << note_name(r.note[d]) << " at pattern " << r.pattern << " row " << r.row;
      }
    }
  }
  // Guards the loop itself: were no attacks found, the checks above would pass without having
  // looked at anything.
  EXPECT_GT(hits, 500);
}

TEST(SongGoals, SnareAndHatAreNoiseAndTheKickFallsWithinEightyMilliseconds) {
  // Each drum struck once on its own, as the song's patch has it.
  for (int d : {kick, snare, hat}) {
    TestModule m(1);
    m.orders({0, hsc::order_end});
    // The patch goes into the slot with the channel's own number, which that channel starts on, so
    // the test module needs no instrument change.
    std::copy_n(song_module + hsc::instrument_at(d), hsc::instrument_size, m.bytes.begin() + hsc::instrument_at(d));
    m.cell(0, 0, d, 50);  // D-4
    OplChip chip;
    ASSERT_TRUE(attach_adplug_emulator(chip, "nuked", opl_native_rate));
    HscPlayer player{.module_size = m.bytes.size()};
    hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = m.bytes.data()});
    TickClock clock = make_tick_clock(opl_native_rate);
    std::vector<int16_t> hit(2 * static_cast<std::size_t>(opl_native_rate));
    render_music(player, &chip, clock, hit.data(), opl_native_rate);
    if (d == kick) {
      const double fall = fall_time(hit, opl_native_rate, 20);
      // The upper limit alone would let a result of zero or less pass as a very quick fall.
      EXPECT_GT(fall, 0);
      EXPECT_LE(fall, 0.080);
    } else {
      // Flatness is near 0 for a pure tone and rises towards 1 for even noise; it is taken from 2
      // to 12 kHz.
      EXPECT_GE(spectral_flatness(hit, opl_native_rate, 2000, 12000), 0.10) << d;
    }
  }
}

TEST(SongGoals, ThemeAClosesOnAAndTheContrastAnswersWithHeldNotes) {
  const Pass pass;
  // Theme A (positions 1, 2, 6, 7): its last note is an A.
  for (std::size_t k : {2u, 7u}) {
    // Makes sure positions 2 and 7, the second of each pair, still play theme A before its close
    // is judged.
    ASSERT_EQ(pass.pattern(k), pass.pattern(1));
    // Each attack overwrites the one before, leaving the last. With no lead note at all it stays
    // 0, which is no A, and the check below fails.
    int last = 0;
    for (std::size_t i = pass.positions[k].first; i < pass.positions[k].second; ++i)
      if (pass.rows[i].attack[lead]) last = pass.rows[i].note[lead];
    // Notes count semitones with C at remainder 0: C-4 is 48 and A-4 is 57, and 57 % 12 = 9.
    EXPECT_EQ(last % 12, 9) << "position " << k << " closes on " << note_name(last);
  }
  // The contrast (positions 8, 9): its second half an answer, not another
  // run: two thirds of the first half's notes at most, half of them and
  // four at least held a beat.
  for (std::size_t k : {8u, 9u}) {
    const auto [begin, end] = pass.positions[k];
    const std::size_t half = begin + (end - begin) / 2;
    const int call = tune_of(pass.rows, begin, half, lead).notes, answer = tune_of(pass.rows, half, end, lead).notes;
    const int held = held_notes(pass.rows, half, end, lead, 8);
    // Multiplied out so that no integer division rounds: a call of 12 notes allows an answer of 8
    // at most.
    EXPECT_LE(3 * answer, 2 * call);
    EXPECT_GE(held, 4);
    // Half, rounded up: an answer of 7 notes needs 4 held.
    EXPECT_GE(2 * held, answer);
  }
  // Broken chords in three of the five patterns.
  std::set<int> breaking;
  // Gathers pattern numbers, so a pattern counts once however many positions play it or channels
  // break chords in it.
  for (std::size_t k = 0; k < pass.positions.size(); ++k)
    for (int c = 0; c < hsc::channels; ++c)
      if (pitched[c] && arpeggiated_bars(pass.rows, pass.positions[k].first, pass.positions[k].second, c))
        breaking.insert(pass.pattern(k));
  EXPECT_GE(breaking.size(), 3u);
}

TEST(SongGoals, NoImmediateRepeatSoundsLikeTheStatementBeforeIt) {
  const Heard& h = heard();
  int repeats = 0;
  for (std::size_t k = 1; k < h.pass.positions.size(); ++k) {
    // The orders 0 1 1 2 2 4 1 1 3 3 4 repeat at positions 2, 4, 7 and 9, the four counted at the
    // end. Both statements play the same cells, so a difference has to come from what is carried
    // in, such as instruments and volumes set earlier.
    if (h.pass.pattern(k) != h.pass.pattern(k - 1)) continue;
    ++repeats;
    const std::size_t a = h.pass.positions[k - 1].first, b = h.pass.positions[k].first;
    const std::size_t rows = h.pass.positions[k].second - b;
    double sum = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      auto levels = [&](std::size_t row) {
        const PlayedRow& r = h.pass.rows[row];
        return band_levels(h.mix, opl_native_rate, frame_of_tick(r.tick, opl_native_rate),
                           frame_of_tick(r.tick + r.ticks, opl_native_rate));
      };
      // Row i is set against row i of the statement before, which works because one pattern gives
      // both the same rows. The mean weighs rows alike, however many ticks they last.
      sum += band_difference(levels(a + i), levels(b + i));
    }
    EXPECT_GE(sum / double(rows), 1.5) << "position " << k;
  }
  EXPECT_EQ(repeats, 4);
}

TEST(SongGoals, TheReturnLiftsAndTheContrastKeepsItsPartsInHearing) {
  const Heard& h = heard();
  // Positions 3-4 theme B, 5 the fill, 6-7 theme A's return, 8-9 the contrast.
  const double theme_b = h.loudness(h.mix_power, 3, 4), fill = h.loudness(h.mix_power, 5, 5);
  const double back = h.loudness(h.mix_power, 6, 7);
  EXPECT_NEAR(back, theme_b, 1.0);
  // One-sided: the fill may be quieter than the return by any amount, but at most 2 louder.
  EXPECT_LE(fill - back, 2.0);
  EXPECT_GE(h.loudness(h.lead_power, 6, 7) - h.loudness(h.pads_power, 6, 7), 3.0);
  const double contrast_lead = h.loudness(h.lead_power, 8, 9);
  // Bass and pads may lie up to 12 below the lead; there is no upper limit here.
  EXPECT_GE(h.loudness(h.bass_power, 8, 9), contrast_lead - 12.0);
  EXPECT_GE(h.loudness(h.pads_power, 8, 9), contrast_lead - 12.0);
  EXPECT_GE(loudness_range(h.mix_power), 5.0);
}

}  // namespace goals

// --- the compiler ----------------------------------------------------------

struct NoteName {
  const char* name;
  // -1 stands for a name that is refused. The numbers run from C#0 = 1 to C-8 = 96; C-0 would be
  // 0, which in a cell means no note.
  int number;
};
class NoteNames : public testing::TestWithParam<NoteName> {};

TEST_P(NoteNames, NameThePitchHeard) { EXPECT_EQ(songc::note_number(GetParam().name), GetParam().number); }

// Note n sounds table entry (n - 1) % 12 in block (n - 1) / 12; the entry
// 686 of block b is the C of octave b + 1.
INSTANTIATE_TEST_SUITE_P(Compiler, NoteNames,
                         testing::Values(NoteName{"C#0", 1}, NoteName{"C-1", 12}, NoteName{"C-4", 48},
                                         NoteName{"C#4", 49}, NoteName{"A-4", 57}, NoteName{"B-3", 47},
                                         NoteName{"C-8", 96}, NoteName{"C-0", -1}, NoteName{"C#8", -1},
                                         NoteName{"E#4", -1}, NoteName{"H-4", -1}));

struct CellCase {
  const char* text;
  uint8_t note;
  uint8_t effect;
};
class Cells : public testing::TestWithParam<CellCase> {};

TEST_P(Cells, CompileToTheirTwoBytes) {
  const CellCase c = GetParam();
  // "end" and fifty zeros make the 51 entries an order list needs, so a failure can only concern
  // the cell under test.
  std::string source = "order end";
  for (int i = 1; i < 51; ++i) source += " 0";
  // Row 05 instead of 00 shows that the row number places the cell. Eight empty cells follow to
  // make up the nine of a row.
  source += "\npattern 0\n05 " + std::string(c.text);
  for (int i = 1; i < 9; ++i) source += " | --- ...";
  const auto module = songc::compile_song(source);
  EXPECT_EQ(module[hsc::cell_at(0, 5, 0)], c.note);
  EXPECT_EQ(module[hsc::cell_at(0, 5, 0) + 1], c.effect);
}

// Amounts are stored from zero: ^01 gives 0x10 and ^16 gives 0x1F, v04 gives 0x23. Attenuations
// are stored in fours, so L60 gives 15, 0xCF.
INSTANTIATE_TEST_SUITE_P(Compiler, Cells,
                         testing::Values(CellCase{"--- ...", 0, 0}, CellCase{"off ...", 0x7F, 0},
                                         CellCase{"i09 ...", 0x80, 9}, CellCase{"A-4 brk", 57, 0x01},
                                         CellCase{"--- ^01", 0, 0x10}, CellCase{"--- ^16", 0, 0x1F},
                                         CellCase{"G#3 v04", 44, 0x23}, CellCase{"--- L00", 0, 0xC0},
                                         CellCase{"--- L60", 0, 0xCF}, CellCase{"--- T01", 0, 0xF0},
                                         CellCase{"C-2 T16", 24, 0xFF}));

// The source to compile, and a part of the message expected for it.
class BadSource : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BadSource, IsRefusedNamingTheLine) {
  const auto [source, message] = GetParam();
  try {
    songc::compile_song(source);
    FAIL() << "compiled";
  } catch (const songc::Error& e) {
    // Looks for the text anywhere in the message, so more may stand around it. An exception of
    // another type is not caught here and fails the test.
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compiler, BadSource,
    testing::Values(std::pair{"order 0 1 end", "needs 51 entries"},
                    std::pair{"pattern 0\n00 --- L07", "line 2: an attenuation must be a multiple of 4"},
                    std::pair{"pattern 0\n00 X-4 ...", "line 2: unknown note"},
                    std::pair{"pattern 0\n00 --- ... --- ...", "line 2: a row needs 9 cells"},
                    std::pair{"pattern 0\n03 --- ... --- ... --- ... --- ... --- ... --- ... --- ... --- ... --- ...\n\n"
                              "03 --- ...",
                              "line 4: rows must ascend"},
                    std::pair{"instrument 2 x\n  car 0 0 0 0 16 0 0 0 0 0 0 0", "line 2: mult must be 0..15"},
                    std::pair{"instrument 2 x\n  i07 ...", "line 2: unknown instrument field"}));

// Pattern 1 is given and pattern 0 is not. The order list has its full 51 entries, so its length
// is not what gets the source refused.
TEST(Compiler, RequiresEveryPatternBelowTheHighest) {
  std::string source = "order";
  for (int i = 0; i < 51; ++i) source += " 0";
  source += "\npattern 1\n";
  EXPECT_THROW(songc::compile_song(source), songc::Error);
}

}  // namespace
