/*
 * Measures a song in two ways: from its module, as notes and timing, and from its rendered sound,
 * as interleaved 16-bit stereo. played_rows walks the module without a chip, and its list of rows
 * feeds the searches for clashes, tunes, arpeggios and held notes; tick_pitches plays the module
 * through the player in step with the same rows. On the sound side, k_power filters once and the
 * loudness functions work on its sums, while the spectral measures go through mono and
 * power_spectrum. frame_of_tick links the two by turning player ticks into sample frames. Results
 * pass through arguments and return values, with no state kept between calls.
 */
#include "tools/song_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "pc/hsc_player.h"
#include "sound/tick_clock.h"

namespace song_report {

// The first frame at or after the tick: adding pit_hz - 1 before the division rounds up. The
// product is formed in 64 bits and unsigned, so the tick must not be negative.
long frame_of_tick(long tick, int sample_rate) {
  const uint64_t scaled = static_cast<uint64_t>(tick) * TickClock::divisor * static_cast<uint64_t>(sample_rate);
  return static_cast<long>((scaled + TickClock::pit_hz - 1) / TickClock::pit_hz);
}

// Follows the order list, speed and pattern breaks as playing would, keeping for each channel the
// note that still sounds. A module too short for its instruments and order list gives no rows.
std::vector<PlayedRow> played_rows(std::span<const uint8_t> module, int passes, long max_rows) {
  std::vector<PlayedRow> rows;
  if (module.size() < hsc::module_size(0)) return rows;
  // Counts whole patterns; bytes left over at the end are dropped by the division.
  const int held = static_cast<int>((module.size() - hsc::module_size(0)) / hsc::pattern_size);

  hsc::OrderPlace place;
  int pattern = -1, speed = hsc::start_speed, pass = 0;
  long tick = 0, pattern_start = 0;
  bool landing = false;  // playing the position after the last pass
  std::array<uint8_t, channels> note{};
  // The limit ends the walk for an order list that does not come back to position 0.
  for (long n = 0; n < max_rows; ++n) {
    const int row = place.row;
    if (row == 0) {
      // A position is entered at row 0, where the order entry is resolved to the position really
      // played.
      place.position = hsc::entered_position(module.data(), place.position);
      // Coming back to position 0 completes a pass; n > 0 keeps the start of the song from
      // counting as one.
      if (place.position == 0 && n > 0) ++pass;
      // Tested before landing is set, so the position reached after the last pass is still played
      // in full. With passes = 1 the rows hold pass 0 and then one position marked pass 1.
      if (landing) break;
      if (pass == passes) landing = true;
      pattern = hsc::pattern_at(module.data(), held, place.position);
      pattern_start = tick;
    }
    PlayedRow played{.pass = pass, .position = place.position, .pattern = pattern, .row = row, .tick = tick,
                     .into_pattern = tick - pattern_start};
    bool end_of_pattern = false;
    // A negative pattern has no cells to read; its rows still take their time, with the notes as
    // they were.
    for (int c = 0; c < channels && pattern >= 0; ++c) {
      const std::size_t at = hsc::cell_at(pattern, row, c);
      const uint8_t note_byte = module[at], effect = module[at + 1];
      if (hsc::is_instrument_change(note_byte)) {
        note[c] = 0;  // loading an instrument keys the channel off
        // The second byte is an instrument number here, so it must not reach the effect tests
        // below.
        continue;
      }
      if (effect == hsc::end_pattern) end_of_pattern = true;
      // The stored value is one less than the ticks. The new speed already holds for this row,
      // since ticks is taken after the channels are read.
      if (hsc::effect_kind(effect) == hsc::set_speed) speed = hsc::effect_value(effect) + 1;
      // An empty cell leaves the channel's earlier note sounding.
      if (note_byte == hsc::no_note) continue;
      const bool playable = note_byte != hsc::key_off && hsc::note_block(note_byte) <= hsc::highest_block;
      // A key-off, or a note above the highest block, silences the channel and is no attack.
      note[c] = playable ? note_byte : 0;
      played.attack[c] = playable;
    }
    played.note = note;
    played.ticks = speed;
    rows.push_back(played);
    tick += speed;
    place = hsc::place_after_row(place, end_of_pattern);
  }
  return rows;
}

// A semitone apart, octaves disregarded: 48 and 49 clash, and so do 48 and 61, which are 13 apart.
bool clashes(int note_a, int note_b) { return std::abs(note_a - note_b) % 12 == 1; }

bool major_seventh(int note_a, int note_b) { return std::abs(note_a - note_b) % 12 == 11; }

// `held` must sound on from the row before while `other` is struck against it, then step down one
// or two semitones on the very next row into something that does not clash. The first and last
// rows lack a neighbour and cannot qualify.
bool is_suspension(const std::vector<PlayedRow>& rows, std::size_t i, int held, int other) {
  if (i == 0 || i + 1 >= rows.size()) return false;
  const PlayedRow &before = rows[i - 1], &now = rows[i], &next = rows[i + 1];
  if (now.attack[held] || !now.attack[other] || before.note[held] != now.note[held]) return false;
  const int step = now.note[held] - next.note[held];
  return next.attack[held] && (step == 1 || step == 2) && next.note[other] &&
         !clashes(next.note[held], next.note[other]);
}

std::vector<Clash> find_clashes(const std::vector<PlayedRow>& rows, const ChannelFlags& pitched,
                                       int beat_ticks, const std::vector<ChannelFlags>* audible) {
  // `audible`, when given, is indexed by row and needs an entry for each of them.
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
    // Rows are examined on the beat or where a pitched channel strikes; beat_ticks must not be 0.
    bool looked_at = r.into_pattern % beat_ticks == 0;
    for (int c = 0; c < channels; ++c) looked_at = looked_at || (pitched[c] && r.attack[c]);
    if (!looked_at) continue;
    for (int a = 0; a < channels; ++a)
      for (int b = a + 1; b < channels; ++b) {
        if (!sounding(i, a) || !sounding(i, b)) continue;
        const bool clash = clashes(r.note[a], r.note[b]), seventh = major_seventh(r.note[a], r.note[b]);
        // A pair sounding the same two notes on the row before is already under way, so a long
        // clash is not found again on each beat. Striking the same notes again does not make it a
        // new one.
        if ((!clash && !seventh) || (i > 0 && still(i, i - 1, a, b))) continue;
        int held = 1;
        while (i + held < rows.size() && still(i, i + held, a, b)) ++held;
        // Either note may be the suspended one, so both ways round are tried; a major seventh is
        // not marked as a suspension.
        found.push_back({.at = i, .channel_a = a, .channel_b = b, .note_a = r.note[a], .note_b = r.note[b],
                         .seventh = seventh,
                         .suspension = clash && (is_suspension(rows, i, a, b) || is_suspension(rows, i, b, a)),
                         .rows_held = held});
      }
  }
  return found;
}

// The inverse of the song source's spelling: 48 gives "C-" and 48 / 12 = 4, so "C-4". The note
// must not be negative.
std::string note_name(int note) {
  static const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  return std::string(names[note % 12]) + std::to_string(note / 12);
}

// Takes frames [begin, end) with both sides together, hence twice as many samples as frames. The
// end is cut to the signal, and an empty stretch gives 0.
double mean_square(std::span<const int16_t> stereo, long begin, long end) {
  end = std::min<long>(end, static_cast<long>(stereo.size() / 2));
  if (end <= begin) return 0.0;
  double sum = 0;
  for (long i = 2 * begin; i < 2 * end; ++i) sum += double(stereo[i]) * stereo[i];
  return sum / double(2 * (end - begin));
}

// Zero power reads as -200 instead of minus infinity, so levels can still be compared and
// subtracted.
double decibels(double power_ratio) { return power_ratio > 0 ? 10.0 * std::log10(power_ratio) : -200.0; }

// A constant signal at full scale reads 0 dB, a full-scale sine about -3 dB.
double dbfs(double mean_square) { return decibels(mean_square / (full_scale * full_scale)); }

// A negative mean square marks that no window has been measured yet. Of equally quiet windows the
// earliest stays; if none fits, the result is `from` with power 0. hop must be positive.
Window quietest_window(std::span<const int16_t> stereo, long from, long to, long length, long hop) {
  to = std::min<long>(to, static_cast<long>(stereo.size() / 2));
  Window quietest{from, -1.0};
  for (long begin = from; begin + length <= to; begin += hop) {
    const double ms = mean_square(stereo, begin, begin + length);
    if (quietest.mean_square < 0 || ms < quietest.mean_square) quietest = {begin, ms};
  }
  if (quietest.mean_square < 0) quietest.mean_square = 0;
  return quietest;
}

// The two filters of the K weighting from ITU-R BS.1770, worked out for the given rate, because
// the standard's coefficient table holds for 48 kHz alone.
std::array<Biquad, 2> k_weighting(int sample_rate) {
  constexpr double pi = 3.14159265358979323846;
  std::array<Biquad, 2> k;
  {
    // A high shelf that lifts the treble by about 4 dB.
    const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
    // The tangent bends the corner frequency beforehand, so that it lands on f0 after the bilinear
    // transform.
    const double w = std::tan(pi * f0 / sample_rate);
    const double vh = std::pow(10.0, gain_db / 20.0), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + w / q + w * w;
    k[0] = {(vh + vb * w / q + w * w) / a0, 2.0 * (w * w - vh) / a0, (vh - vb * w / q + w * w) / a0,
            2.0 * (w * w - 1.0) / a0, (1.0 - w / q + w * w) / a0};
  }
  {
    // A high-pass that takes out the lowest bass. Its numerator stays 1, -2, 1, as in the
    // standard, without division by a0.
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double w = std::tan(pi * f0 / sample_rate);
    const double a0 = 1.0 + w / q + w * w;
    k[1] = {1.0, -2.0, 1.0, 2.0 * (w * w - 1.0) / a0, (1.0 - w / q + w * w) / a0};
  }
  return k;
}

// Start of a tenth of a second, rounded to the nearest frame. At 49716 Hz steps 1 and 2 begin at
// 4972 and 9943, so step lengths differ by a frame but no error adds up.
long step_begin(long step, int sample_rate) { return (step * sample_rate + 5) / 10; }

// Keeps the filtered power as sums per tenth of a second, so that windows of different lengths can
// be formed without filtering again.
KPower k_power(std::span<const int16_t> stereo, int sample_rate) {
  KPower p{sample_rate, {}, {}};
  const long frames = static_cast<long>(stereo.size() / 2);
  const std::array<Biquad, 2> k = k_weighting(sample_rate);
  std::array<std::array<double, 8>, 2> state{};  // per side: x1 x2 y1 y2 of each section
  for (long step = 0; step_begin(step, sample_rate) < frames; ++step) {
    // The last step may be short; step_frames holds the real length so that averages stay right.
    const long end = std::min(frames, step_begin(step + 1, sample_rate));
    double sum = 0;
    for (long f = step_begin(step, sample_rate); f < end; ++f)
      for (int side = 0; side < 2; ++side) {
        double x = stereo[2 * f + side] / full_scale;
        for (int s = 0; s < 2; ++s) {
          // Filter memory runs on across steps; starting it afresh would put a transient into each
          // one.
          double* z = &state[side][4 * s];
          const double y = k[s].b0 * x + k[s].b1 * z[0] + k[s].b2 * z[1] - k[s].a1 * z[2] - k[s].a2 * z[3];
          // The older value is moved before the newer one overwrites it, and this section's output
          // becomes the next one's input.
          z[1] = z[0], z[0] = x, z[3] = z[2], z[2] = y;
          x = y;
        }
        // The sides are added, not averaged, as the loudness definition asks: the same signal on
        // both reads 3 dB more than on one.
        sum += x * x;
      }
    p.step_sum.push_back(sum);
    p.step_frames.push_back(end - step_begin(step, sample_rate));
  }
  return p;
}

// The offset makes up for the K weighting's gain near 1 kHz. No power gives `silent`, as the
// logarithm has no value there.
double lufs(double power) { return power > 0 ? -0.691 + 10.0 * std::log10(power) : silent; }

// Windows start one step apart and overlap; a window that would pass `to` is left out, so too
// short a range gives an empty list.
std::vector<double> windowed_loudness(const KPower& p, std::size_t window, std::size_t from,
                                             std::size_t to) {
  to = std::min(to, p.step_sum.size());
  std::vector<double> out;
  for (std::size_t s = from; s + window <= to; ++s) {
    double sum = 0;
    long frames = 0;
    // Sums are divided by the frames they cover, which weights steps of unequal length correctly.
    for (std::size_t i = s; i < s + window; ++i) sum += p.step_sum[i], frames += p.step_frames[i];
    out.push_back(lufs(sum / double(frames)));
  }
  return out;
}

// Blocks of 4 steps, 400 ms, gated twice: first by the absolute gate, then by one 10 dB under the
// mean of what passed. This keeps pauses from pulling the figure down.
double integrated_loudness(const KPower& p, std::size_t from, std::size_t to) {
  const std::vector<double> blocks = windowed_loudness(p, 4, from, to);
  // Undoes lufs to average powers; a mean of decibel values would be a different figure.
  auto mean_power_above = [&](double gate) {
    double sum = 0;
    int n = 0;
    for (double l : blocks)
      if (l > gate) sum += std::pow(10.0, (l + 0.691) / 10.0), ++n;
    return n ? sum / n : 0.0;
  };
  const double relative_gate = lufs(mean_power_above(absolute_gate)) - 10.0;
  // If no block passes, the mean power is 0 and the result is `silent`.
  return lufs(mean_power_above(std::max(absolute_gate, relative_gate)));
}

// The spread between the 10th and 95th percentile of loudness over 3 s windows, with a relative
// gate of 20 dB instead of 10. With no window above the absolute gate it is 0.
double loudness_range(const KPower& p, std::size_t from, std::size_t to) {
  const std::vector<double> short_term = windowed_loudness(p, 30, from, to);
  double sum = 0;
  int n = 0;
  for (double l : short_term)
    if (l > absolute_gate) sum += std::pow(10.0, (l + 0.691) / 10.0), ++n;
  if (!n) return 0.0;
  const double relative_gate = lufs(sum / n) - 20.0;
  std::vector<double> kept;
  for (double l : short_term)
    if (l > absolute_gate && l > relative_gate) kept.push_back(l);
  std::sort(kept.begin(), kept.end());
  // Rounds to the nearest element: of 21 values, 0.95 picks index 19 and 0.10 index 2. `kept` is
  // not empty here, since the loudest window lies above a gate 20 dB under the mean.
  auto percentile = [&](double q) { return kept[static_cast<std::size_t>(q * double(kept.size() - 1) + 0.5)]; };
  return percentile(0.95) - percentile(0.10);
}

// Element i is the level of the window starting about i ms in. The rate must be at least 1000, or
// the hop would be 0.
std::vector<double> envelope_db(std::span<const int16_t> stereo, int sample_rate, double window_seconds) {
  const long frames = static_cast<long>(stereo.size() / 2), hop = sample_rate / 1000;
  const long window = static_cast<long>(window_seconds * sample_rate);
  std::vector<double> out;
  for (long at = 0; at + window <= frames; at += hop) out.push_back(dbfs(mean_square(stereo, at, at + window)));
  return out;
}

// Searches from the back for the last window still above the threshold, so a sound that swells
// again has not fallen yet. -1 means it does not fall before the end, or is shorter than a window.
double fall_time(std::span<const int16_t> stereo, int sample_rate, double drop_db) {
  constexpr double window = 0.005;
  const std::vector<double> env = envelope_db(stereo, sample_rate, window);
  if (env.empty()) return -1;
  const double peak = *std::max_element(env.begin(), env.end());
  std::size_t last_above = env.size();
  for (std::size_t i = env.size(); i-- > 0;)
    if (env[i] > peak - drop_db) {
      last_above = i;
      break;
    }
  if (last_above + 1 >= env.size()) return -1;
  // If window 99 is the last above, window 100 starts at 100 ms and ends 5 ms later, giving 0.105
  // s.
  return (double(last_above + 1) + window * 1000) / 1000.0;  // the end of the first window under
}

// An in-place radix-2 FFT, so size must be a power of two. A longer signal is cut, a shorter one
// padded with zeros, and the powers are not scaled by the length.
std::vector<double> power_spectrum(std::vector<double> signal, std::size_t size) {
  std::vector<double> re(size, 0.0), im(size, 0.0);
  std::copy_n(signal.begin(), std::min(signal.size(), size), re.begin());
  // j counts in mirrored bits by carrying downwards from the top bit: for size 8 it runs 4, 2, 6,
  // 1, 5, 3, 7. Swapping only when i < j keeps a pair from being swapped back.
  for (std::size_t i = 1, j = 0; i < size; ++i) {  // bit-reversed order
    std::size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
  }
  for (std::size_t len = 2; len <= size; len <<= 1) {
    const double angle = -2.0 * 3.14159265358979323846 / double(len);
    for (std::size_t i = 0; i < size; i += len)
      for (std::size_t k = 0; k < len / 2; ++k) {
        const double wr = std::cos(angle * double(k)), wi = std::sin(angle * double(k));
        const std::size_t a = i + k, b = a + len / 2;
        const double tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
        // Bin b is written first because it needs the old value of bin a.
        re[b] = re[a] - tr, im[b] = im[a] - ti;
        re[a] += tr, im[a] += ti;
      }
  }
  // For real input the upper half mirrors the lower, so bins 0 to size / 2 say everything.
  std::vector<double> power(size / 2 + 1);
  for (std::size_t k = 0; k < power.size(); ++k) power[k] = re[k] * re[k] + im[k] * im[k];
  return power;
}

// The mean of both sides, scaled by full_scale; what is opposite in the two sides cancels.
std::vector<double> mono(std::span<const int16_t> stereo, long begin, long end) {
  end = std::min<long>(end, static_cast<long>(stereo.size() / 2));
  std::vector<double> out;
  for (long f = begin; f < end; ++f) out.push_back((double(stereo[2 * f]) + stereo[2 * f + 1]) / (2 * full_scale));
  return out;
}

// The band includes low_hz and excludes high_hz, so adjoining bands do not count a bin twice. Bin
// 0, the constant offset, is in neither sum, and silence gives 0.
double band_share(std::span<const int16_t> stereo, int sample_rate, long begin, long end, double low_hz,
                         double high_hz) {
  const std::vector<double> x = mono(stereo, begin, end);
  std::size_t size = 1;
  while (size < 4 * x.size()) size <<= 1;
  const std::vector<double> power = power_spectrum(x, size);
  double band = 0, all = 0;
  for (std::size_t k = 1; k < power.size(); ++k) {
    const double hz = double(k) * sample_rate / double(size);
    all += power[k];
    if (hz >= low_hz && hz < high_hz) band += power[k];
  }
  return all > 0 ? band / all : 0.0;
}

// Looks for the spectral peak that stands out most from the octave around it, which need not be
// the strongest one. Too short a stretch, silence or no fitting peak gives an empty Ring.
Ring strongest_partial(std::span<const int16_t> stereo, int sample_rate, long begin, long end) {
  std::vector<double> x = mono(stereo, begin, end);
  if (x.size() < 16) return {};
  // The Hann window keeps a partial's power from leaking far into bins that are then counted as
  // its surroundings.
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] *= 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * double(i) / double(x.size() - 1));
  std::size_t size = 1;
  while (size < 2 * x.size()) size <<= 1;
  const std::vector<double> power = power_spectrum(x, size);
  const double bin_hz = double(sample_rate) / double(size);
  // Running totals turn the sum over any range into one subtraction, which matters since two
  // ranges are summed for each peak.
  std::vector<double> below(power.size() + 1, 0.0);  // power of bins [1, k)
  for (std::size_t k = 1; k < power.size(); ++k) below[k + 1] = below[k] + power[k];
  auto sum = [&](double low_hz, double high_hz) {
    // The upper limit lets a range reaching past the last bin end with the full total instead of
    // reading outside the array.
    const auto bin = [&](double hz) { return std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(hz / bin_hz)), 1, power.size()); };
    return below[bin(high_hz)] - below[bin(low_hz)];
  };
  const double all = below[power.size()];
  if (all <= 0) return {};
  Ring best;
  std::size_t peak = 0;
  for (std::size_t k = 2; k + 1 < power.size(); ++k) {
    if (power[k] < power[k - 1] || power[k] < power[k + 1]) continue;
    const double hz = double(k) * bin_hz;
    // The upper end is exclusive, so one bin more is added to it.
    const double near = sum(hz - 20.0, hz + 20.0 + bin_hz);
    // A peak with under 1 percent of the whole power may stand out from near silence, and is
    // passed over.
    if (near < 0.01 * all) continue;
    // For low peaks 20 Hz each way is wider than the octave: at 40 Hz it spans 20 to 60 against 28
    // to 57. Taking the larger as divisor keeps the share at 1 or less.
    const double share = near / std::max(sum(hz / std::sqrt(2.0), hz * std::sqrt(2.0)), near);
    if (share > best.share) best = {hz, share}, peak = k;
  }
  if (!peak) return {};
  if (power[peak - 1] > 0 && power[peak + 1] > 0) {
    // Fits a parabola through the logarithms of three bins and takes its top, which lies between
    // bins. With 0, 2 and 1 it is 0.17 bin towards the right; the test for a negative curvature
    // also excludes a division by zero.
    const double l = std::log(power[peak - 1]), c = std::log(power[peak]), r = std::log(power[peak + 1]);
    if (l - 2 * c + r < 0) best.hz = (double(peak) + 0.5 * (l - r) / (l - 2 * c + r)) * bin_hz;
  }
  return best;
}

// Note 57 is A-4 in note_name's counting, at 440 Hz. 450 Hz gives 57.39, so note 57 and about 39
// cents sharp. hz must be above 0.
NearestNote nearest_note(double hz) {
  const double n = 57.0 + 12.0 * std::log2(hz / 440.0);
  const int note = static_cast<int>(std::lround(n));
  return {note, 100.0 * (n - note)};
}

// Index 0 is C. G# is accepted beside G, which adds the harmonic minor's raised seventh to the
// natural scale; the double remainder also places negative notes.
bool in_a_minor(int note) {
  static constexpr std::array<bool, 12> in = {true, false, true, false, true, true,
                                              false, true, true, true, false, true};
  return in[((note % 12) + 12) % 12];
}

// The OPL's frequency formula: 580 in block 4 at 49716 Hz with multiple 1 gives 440 Hz. Multiple 0
// halves, and 11, 13 and 14 act as 10, 12 and 15.
double chip_hz(int fnum, int block, int multiple, int sample_rate) {
  static constexpr std::array<double, 16> factor = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15};
  return double(fnum) * sample_rate * std::ldexp(1.0, block - 20) * factor[multiple & 15];
}

// Gives one entry per tick. The rows must come from the same module and begin at its start, since
// the player is simply ticked along with them.
std::vector<TickPitches> tick_pitches(std::span<const uint8_t> module, const std::vector<PlayedRow>& rows,
                                             int chip_rate) {
  OplChip chip = make_recording_chip();
  HscPlayer player{.module_size = module.size()};
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = module.data()});
  std::vector<TickPitches> out;
  for (const PlayedRow& row : rows)
    for (int t = 0; t < row.ticks; ++t) {
      hsc_timer_tick(player, &chip);
      TickPitches tp{};
      for (int c = 0; c < channels; ++c) {
        const HscChannel& ch = player.channels[c];
        // The multiple is read back from the recorded carrier register, as it scales the pitch
        // that is heard.
        const int multiple = chip.regs[opl::op_reg(opl::op_flags, c, opl::Slot::carrier)] & 15;
        tp[c].keyed = ch.key && row.note[c] != 0;
        tp[c].hz = chip_hz(ch.fnum, ch.block, multiple, chip_rate);
        // A channel that is not keyed keeps note_hz at 0.
        if (!tp[c].keyed) continue;
        // The written note gets the same fine tuning and multiple as the sounding one, so that
        // neither shows up as a deviation between hz and note_hz.
        const int fine = hsc::fine_tune_of(module[hsc::instrument_at(ch.instrument) + hsc::fine_tune]);
        const int note = row.note[c];
        tp[c].note_hz = chip_hz(hsc::note_fnum[hsc::note_in_block(note)] + fine, hsc::note_block(note), multiple,
                                chip_rate);
      }
      out.push_back(tp);
    }
  return out;
}

// Positive when hz lies above the reference, 100 to a semitone; both must be above 0.
double cents(double hz, double reference_hz) { return 1200.0 * std::log2(hz / reference_hz); }

// Bars are counted from the start of the pattern, so the rows should lie within one pattern: bars
// of different patterns would fall together.
Tune tune_of(const std::vector<PlayedRow>& rows, std::size_t begin, std::size_t end, int channel) {
  Tune t;
  std::vector<std::vector<long>> onsets;  // per bar: ticks into the bar
  std::vector<std::vector<int>> intervals;
  int last = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!rows[i].attack[channel]) continue;
    const std::size_t bar = static_cast<std::size_t>(rows[i].into_pattern / bar_ticks);
    if (onsets.size() <= bar) onsets.resize(bar + 1), intervals.resize(bar + 1);
    onsets[bar].push_back(rows[i].into_pattern % bar_ticks);
    const int note = rows[i].note[channel];
    if (last) {
      // No movement is a repeat, one or two semitones a step, more a leap. The first note has
      // nothing before it and counts as none of them.
      const int step = std::abs(note - last);
      (step == 0 ? t.repeats : step <= 2 ? t.steps : t.leaps)++;
      intervals[bar].push_back(note - last);
    }
    last = note;
    ++t.notes;
  }
  // Distinct rhythms among the bars that have notes; two bars match when their attacks fall on the
  // same ticks.
  std::vector<std::vector<long>> seen;
  for (const auto& bar : onsets) {
    if (bar.empty()) continue;
    ++t.bars;
    if (std::find(seen.begin(), seen.end(), bar) == seen.end()) seen.push_back(bar);
  }
  t.bar_rhythms = static_cast<int>(seen.size());
  t.answer_differs = onsets.size() >= 2 && (onsets[0] != onsets[1] || intervals[0] != intervals[1]);
  return t;
}

// A bar counts with at least 12 attacks on at least 3 different notes. Octaves are folded
// together, so 48, 60 and 72 are one note.
int arpeggiated_bars(const std::vector<PlayedRow>& rows, std::size_t begin, std::size_t end, int channel) {
  std::map<long, std::pair<int, std::set<int>>> bars;
  for (std::size_t i = begin; i < end; ++i)
    if (rows[i].attack[channel]) {
      auto& bar = bars[rows[i].into_pattern / bar_ticks];
      ++bar.first;
      bar.second.insert(rows[i].note[channel] % 12);
    }
  int arpeggiated = 0;
  for (const auto& [bar, notes] : bars) arpeggiated += notes.first >= 12 && notes.second.size() >= 3;
  return arpeggiated;
}

namespace {
constexpr double pi = 3.14159265358979323846;

// n itself counts if it is a power of two: 1000 and 1024 both give 1024, and 0 gives 1.
std::size_t power_of_two_over(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

// Frames [begin, end) as one side, Hann-windowed, and its power spectrum
// zero-padded to a power of two of at least `least` bins.
std::vector<double> windowed_spectrum(std::span<const int16_t> stereo, long begin, long end, std::size_t least) {
  std::vector<double> x = mono(stereo, begin, end);
  // A single sample is left alone, as the window would divide by 0.
  for (std::size_t i = 0; i < x.size() && x.size() > 1; ++i)
    x[i] *= 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(x.size() - 1));
  return power_spectrum(x, power_of_two_over(std::max(least, x.size())));
}

// Edges in Hz of the Bark scale's critical bands. Band i runs from edge i up to but not including
// edge i + 1; what lies above the last edge is in no band.
constexpr std::array<double, bands + 1> band_edges = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                                      1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                                      4400, 5300, 6400, 7700, 9500, 12000, 15500};
constexpr double band_floor = 60.0;  // dB under the loudest band that still counts
}  // namespace

// The geometric mean of the bin powers over their arithmetic mean, averaged over frames: near 0
// for a pure tone, 1 for a perfectly flat spectrum. Frames too quiet against the loudest are left
// out, so tails and pauses do not weigh in.
double spectral_flatness(std::span<const int16_t> stereo, int sample_rate, double low_hz, double high_hz,
                         double frame_seconds, double within_db) {
  const long frame = static_cast<long>(frame_seconds * sample_rate);
  const long frames = static_cast<long>(stereo.size() / 2);
  if (frame <= 0) return 0.0;
  std::vector<long> starts;
  std::vector<double> level;
  for (long at = 0; at + frame <= frames; at += frame) {
    starts.push_back(at);
    level.push_back(dbfs(mean_square(stereo, at, at + frame)));
  }
  if (starts.empty()) return 0.0;
  const double loudest = *std::max_element(level.begin(), level.end());
  double sum = 0;
  int counted = 0;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // The second test drops silent frames even when the whole signal is silent and the first lets
    // them pass.
    if (level[k] < loudest - within_db || level[k] <= -200.0) continue;
    const std::vector<double> power = windowed_spectrum(stereo, starts[k], starts[k] + frame, 0);
    // The spectrum has size / 2 + 1 bins, so this recovers the transform's length after padding.
    const double bin_hz = double(sample_rate) / double(2 * (power.size() - 1));
    double log_sum = 0, linear = 0;
    int n = 0;
    for (std::size_t b = 1; b < power.size(); ++b) {
      const double hz = double(b) * bin_hz;
      if (hz < low_hz || hz >= high_hz) continue;
      // A bin of exactly nothing would make the geometric mean 0: count it
      // at the smallest power a 16-bit sample can hold.
      const double v = std::max(power[b], 1e-30);
      // Adding logarithms gives the geometric mean without a product that would underflow or
      // overflow.
      log_sum += std::log(v), linear += v, ++n;
    }
    if (!n || linear <= 0) continue;
    sum += std::exp(log_sum / n) / (linear / n);
    ++counted;
  }
  return counted ? sum / counted : 0.0;
}

// The powers are not scaled, so they grow with the length of the stretch; levels meant for
// comparison should come from stretches of equal length. A band without power reads -200.
BandLevels band_levels(std::span<const int16_t> stereo, int sample_rate, long begin, long end) {
  const std::vector<double> power = windowed_spectrum(stereo, begin, end, 0);
  const double bin_hz = double(sample_rate) / double(2 * (power.size() - 1));
  BandLevels levels{};
  std::array<double, bands> sum{};
  for (std::size_t b = 1; b < power.size(); ++b) {
    const double hz = double(b) * bin_hz;
    for (int band = 0; band < bands; ++band)
      if (hz >= band_edges[band] && hz < band_edges[band + 1]) sum[band] += power[b];
  }
  for (int band = 0; band < bands; ++band) levels[band] = decibels(sum[band]);
  return levels;
}

// The mean difference in dB per band. Both sides are first raised to 60 dB under the loudest band
// of either: with the loudest at 40, bands at -200 and 10 count as -20 and 10, a difference of 30.
double band_difference(const BandLevels& a, const BandLevels& b) {
  const double loudest = std::max(*std::max_element(a.begin(), a.end()), *std::max_element(b.begin(), b.end()));
  double sum = 0;
  for (int band = 0; band < bands; ++band)
    sum += std::abs(std::max(a[band], loudest - band_floor) - std::max(b[band], loudest - band_floor));
  return sum / bands;
}

// The note of the strongest bin from 20 Hz up, provided the sound is tonal enough there. Silence
// or power spread widely around the peak gives no note; end must lie after begin.
std::optional<int> body_note(std::span<const int16_t> stereo, int sample_rate, long begin, long end) {
  constexpr double tone_share = 0.5, lowest_hz = 20.0;
  // Padding to at least four times the stretch sets the bins closer together, which helps to place
  // a low note.
  const std::vector<double> power = windowed_spectrum(stereo, begin, end, 4 * static_cast<std::size_t>(end - begin));
  const double bin_hz = double(sample_rate) / double(2 * (power.size() - 1));
  std::size_t peak = 0;
  for (std::size_t k = 1; k + 1 < power.size(); ++k)
    if (double(k) * bin_hz >= lowest_hz && (!peak || power[k] > power[peak])) peak = k;
  if (!peak || power[peak] <= 0) return std::nullopt;
  // The power within a quarter tone of the peak (or the window's main lobe,
  // 2 bins of the unpadded stretch each way, where that is wider) against
  // its octave's.
  auto sum = [&](double low_hz, double high_hz) {
    double total = 0;
    for (std::size_t k = 1; k < power.size(); ++k)
      if (double(k) * bin_hz >= low_hz && double(k) * bin_hz <= high_hz) total += power[k];
    return total;
  };
  const double hz = double(peak) * bin_hz;
  // At 100 Hz a quarter tone is about 3 Hz, but for a stretch of 0.1 s the lobe reaches 20 Hz each
  // way, and the wider one is taken.
  const double near = std::max(hz * (std::pow(2.0, 1.0 / 24) - 1), 2.0 * sample_rate / double(end - begin));
  const double octave = sum(hz / std::sqrt(2.0), hz * std::sqrt(2.0));
  // At least half of the octave's power has to lie close to the peak.
  if (octave <= 0 || sum(hz - near, hz + near) < tone_share * octave) return std::nullopt;
  double refined = hz;
  // The same parabola between bins as in strongest_partial.
  if (power[peak - 1] > 0 && power[peak + 1] > 0) {
    const double l = std::log(power[peak - 1]), c = std::log(power[peak]), r = std::log(power[peak + 1]);
    if (l - 2 * c + r < 0) refined = (double(peak) + 0.5 * (l - r) / (l - 2 * c + r)) * bin_hz;
  }
  return nearest_note(refined).note;
}

AgainstChord against_chord(int drum_note, std::span<const int> chord) {
  AgainstChord a;
  if (chord.empty()) return a;
  const int lowest = *std::min_element(chord.begin(), chord.end());
  for (int note : chord) {
    // The distance upwards within an octave, 0..11, also when the drum is lower: 45 against 48
    // gives 9. A semitone above shows as 1, a semitone below as 11.
    const int apart = ((drum_note - note) % 12 + 12) % 12;
    a.semitone = a.semitone || apart == 1 || apart == 11;
  }
  // The chord's lowest note is taken as its root; the drum must share its name and lie no higher.
  a.on_root = ((drum_note - lowest) % 12 + 12) % 12 == 0 && drum_note <= lowest;
  return a;
}

// Counts the notes struck in [begin, end) that last at least `ticks`. A length ends with the next
// attack, a change of note or a key-off, and is cut off at `end` even if the note sounds on.
int held_notes(const std::vector<PlayedRow>& rows, std::size_t begin, std::size_t end, int channel, int ticks) {
  int held = 0;
  end = std::min(end, rows.size());
  for (std::size_t i = begin; i < end; ++i) {
    if (!rows[i].attack[channel]) continue;
    long length = rows[i].ticks;
    for (std::size_t j = i + 1; j < end && !rows[j].attack[channel] && rows[j].note[channel] == rows[i].note[channel];
         ++j)
      length += rows[j].ticks;
    held += length >= ticks;
  }
  return held;
}

}  // namespace song_report
