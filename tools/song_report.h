#pragma once
// What the song report measures, apart from the rendering: the rows a
// module plays in order with the note sounding on each channel, the
// semitone clashes between pitched voices, and levels over stretches of
// rendered sound. Shared by tools/song_report and its test.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pc/hsc_player.h"
#include "sound/tick_clock.h"

namespace song_report {

inline constexpr int channels = hsc::channels;
using ChannelFlags = std::array<bool, channels>;

// One row as play reaches it, walked by the same rules the player follows.
struct PlayedRow {
  int pass = 0;       // 0: the first pass through the order list
  int position = 0;   // order position
  int pattern = -1;   // -1: the entry names no pattern the module holds
  int row = 0;
  long tick = 0;      // the tick on which the row sounds; the first is 0
  int ticks = 0;      // ticks until the next row
  long into_pattern = 0;                 // ticks since this pattern began
  std::array<uint8_t, channels> note{};  // note keyed after the row, 0: none
  ChannelFlags attack{};                 // a note began on this row
};

// Ticks to the sample frame on which a tick falls: the player's clock puts
// tick k on the first frame at or after k * 65,536 / 1,193,182 seconds.
inline long frame_of_tick(long tick, int sample_rate) {
  const uint64_t scaled = static_cast<uint64_t>(tick) * TickClock::divisor * static_cast<uint64_t>(sample_rate);
  return static_cast<long>((scaled + TickClock::pit_hz - 1) / TickClock::pit_hz);
}

// The rows of `passes` passes through the order list, followed by the rows
// of the position that play then lands on (where the loop is heard). A
// pass ends when play comes back to position 0. A module whose order list
// never comes back is cut off after `max_rows`.
inline std::vector<PlayedRow> played_rows(std::span<const uint8_t> module, int passes, long max_rows = 51L * 64 * 8) {
  std::vector<PlayedRow> rows;
  if (module.size() < hsc::module_size(0)) return rows;
  const int held = static_cast<int>((module.size() - hsc::module_size(0)) / hsc::pattern_size);
  auto entry_at = [&](int position) { return module[hsc::order_offset + position]; };

  int position = 0, row = 0, pattern = -1, speed = hsc::start_speed, pass = 0;
  long tick = 0, pattern_start = 0;
  bool landing = false;  // playing the position after the last pass
  std::array<uint8_t, channels> note{};
  for (long n = 0; n < max_rows; ++n) {
    if (row == 0) {
      uint8_t entry = entry_at(position);
      if (entry == hsc::order_end) {
        position = 0;
      } else if (entry & hsc::order_jump) {
        const int target = entry & 0x7F;
        position = target > hsc::last_jump_target ? 0 : target;
      }
      entry = entry_at(position);
      if (position == 0 && n > 0) ++pass;
      if (landing) break;
      if (pass == passes) landing = true;
      pattern = entry < hsc::order_jump && entry < held ? entry : -1;
      pattern_start = tick;
    }
    PlayedRow played{.pass = pass, .position = position, .pattern = pattern, .row = row, .tick = tick,
                     .into_pattern = tick - pattern_start};
    bool end_of_pattern = false;
    for (int c = 0; c < channels && pattern >= 0; ++c) {
      const std::size_t at = hsc::cell_at(pattern, row, c);
      const uint8_t note_byte = module[at], effect = module[at + 1];
      if (note_byte & hsc::instrument_change) {
        note[c] = 0;  // loading an instrument keys the channel off
        continue;
      }
      if (effect == hsc::end_pattern) end_of_pattern = true;
      if ((effect & 0xF0) == hsc::set_speed) speed = (effect & 0x0F) + 1;
      if (note_byte == hsc::no_note) continue;
      const bool playable = note_byte != hsc::key_off && (note_byte - 1) / 12 <= hsc::highest_block;
      note[c] = playable ? note_byte : 0;
      played.attack[c] = playable;
    }
    played.note = note;
    played.ticks = speed;
    rows.push_back(played);
    tick += speed;
    if (end_of_pattern || row == hsc::rows - 1) {
      row = 0;
      position = position + 1 < hsc::order_length ? position + 1 : 0;
    } else {
      ++row;
    }
  }
  return rows;
}

// A semitone, a minor ninth, or either of them an octave or more wider.
inline bool clashes(int note_a, int note_b) { return std::abs(note_a - note_b) % 12 == 1; }

// A major seventh (or wider by octaves): a semitone apart as pitch classes,
// the colour of a major-seventh chord, harsh against a suspended fourth.
inline bool major_seventh(int note_a, int note_b) { return std::abs(note_a - note_b) % 12 == 11; }

struct Clash {
  std::size_t at = 0;                // index into the played rows
  int channel_a = 0, channel_b = 0;  // channel_a < channel_b
  uint8_t note_a = 0, note_b = 0;
  bool seventh = false;     // a major seventh rather than a clash
  bool suspension = false;  // held over, and it steps down out of the clash on the next row
  int rows_held = 1;        // rows from here on that both notes sound on
};

// Whether the clash of the held voice `held` against `other` on row i is a
// suspension: `held` sounded the same note on the row before, `other` has
// just struck its note, and on the next row `held` moves down a semitone or
// a tone to a note that no longer clashes.
inline bool is_suspension(const std::vector<PlayedRow>& rows, std::size_t i, int held, int other) {
  if (i == 0 || i + 1 >= rows.size()) return false;
  const PlayedRow &before = rows[i - 1], &now = rows[i], &next = rows[i + 1];
  if (now.attack[held] || !now.attack[other] || before.note[held] != now.note[held]) return false;
  const int step = now.note[held] - next.note[held];
  return next.attack[held] && (step == 1 || step == 2) && next.note[other] &&
         !clashes(next.note[held], next.note[other]);
}

// Clashes (and major sevenths) between two of the `pitched` channels,
// looked for on every row where one of them strikes a note and on every
// beat (`beat_ticks` into the pattern). A voice counts while its note is
// keyed and, when `audible` is given (one entry per row), while the
// rendering says it can be heard. A clash is found once, on the row where
// it begins.
inline std::vector<Clash> find_clashes(const std::vector<PlayedRow>& rows, const ChannelFlags& pitched,
                                       int beat_ticks, const std::vector<ChannelFlags>* audible = nullptr) {
  std::vector<Clash> found;
  auto sounding = [&](std::size_t i, int c) {
    return pitched[c] && rows[i].note[c] != 0 && (!audible || (*audible)[i][c]);
  };
  // Both notes of row i's pair a, b still sounding on row j.
  auto still = [&](std::size_t i, std::size_t j, int a, int b) {
    return sounding(j, a) && sounding(j, b) && rows[j].note[a] == rows[i].note[a] && rows[j].note[b] == rows[i].note[b];
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlayedRow& r = rows[i];
    bool looked_at = r.into_pattern % beat_ticks == 0;
    for (int c = 0; c < channels; ++c) looked_at = looked_at || (pitched[c] && r.attack[c]);
    if (!looked_at) continue;
    for (int a = 0; a < channels; ++a)
      for (int b = a + 1; b < channels; ++b) {
        if (!sounding(i, a) || !sounding(i, b)) continue;
        const bool clash = clashes(r.note[a], r.note[b]), seventh = major_seventh(r.note[a], r.note[b]);
        if ((!clash && !seventh) || (i > 0 && still(i, i - 1, a, b))) continue;
        int held = 1;
        while (i + held < rows.size() && still(i, i + held, a, b)) ++held;
        found.push_back({.at = i, .channel_a = a, .channel_b = b, .note_a = r.note[a], .note_b = r.note[b],
                         .seventh = seventh,
                         .suspension = clash && (is_suspension(rows, i, a, b) || is_suspension(rows, i, b, a)),
                         .rows_held = held});
      }
  }
  return found;
}

// "C-4", "G#2": the pitch heard, octave 4 holding middle C.
inline std::string note_name(int note) {
  static const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  return std::string(names[note % 12]) + std::to_string(note / 12);
}

// --- levels ----------------------------------------------------------------

inline constexpr double full_scale = 32768.0;

// Mean square of the stereo frames [begin, end), both sides.
inline double mean_square(std::span<const int16_t> stereo, long begin, long end) {
  end = std::min<long>(end, static_cast<long>(stereo.size() / 2));
  if (end <= begin) return 0.0;
  double sum = 0;
  for (long i = 2 * begin; i < 2 * end; ++i) sum += double(stereo[i]) * stereo[i];
  return sum / double(2 * (end - begin));
}

// Mean square of `mix` with `part` taken out, over the same frames: the
// chip sums its channels, so this is what the others play there.
inline double mean_square_without(std::span<const int16_t> mix, std::span<const int16_t> part, long begin, long end) {
  end = std::min<long>({end, static_cast<long>(mix.size() / 2), static_cast<long>(part.size() / 2)});
  if (end <= begin) return 0.0;
  double sum = 0;
  for (long i = 2 * begin; i < 2 * end; ++i) {
    const double rest = double(mix[i]) - part[i];
    sum += rest * rest;
  }
  return sum / double(2 * (end - begin));
}

// Power ratio in decibels; silence reads as -200 dB.
inline double decibels(double power_ratio) { return power_ratio > 0 ? 10.0 * std::log10(power_ratio) : -200.0; }

inline double dbfs(double mean_square) { return decibels(mean_square / (full_scale * full_scale)); }

struct Window {
  long begin = 0;             // first frame
  double mean_square = 0.0;
};

// The quietest window of `length` frames starting in [from, to - length],
// tried every `hop` frames.
inline Window quietest_window(std::span<const int16_t> stereo, long from, long to, long length, long hop) {
  to = std::min<long>(to, static_cast<long>(stereo.size() / 2));
  Window quietest{from, -1.0};
  for (long begin = from; begin + length <= to; begin += hop) {
    const double ms = mean_square(stereo, begin, begin + length);
    if (quietest.mean_square < 0 || ms < quietest.mean_square) quietest = {begin, ms};
  }
  if (quietest.mean_square < 0) quietest.mean_square = 0;
  return quietest;
}

}  // namespace song_report
