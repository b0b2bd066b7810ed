#pragma once
// What the song report measures, apart from the rendering: the rows a
// module plays in order with the note sounding on each channel, the
// semitone clashes between pitched voices, and levels and spectra over
// stretches of rendered sound. The library behind tools/song_report and
// its test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/hsc_module.h"

namespace song_report {

inline constexpr int channels = hsc::channels;
using ChannelFlags = std::array<bool, channels>;

// One row as play reaches it, walked with the player's own steps through
// the order list.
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
long frame_of_tick(long tick, int sample_rate);

// The rows of `passes` passes through the order list, followed by the rows
// of the position that play then lands on (where the loop is heard). A
// pass ends when play comes back to position 0. A module whose order list
// never comes back is cut off after `max_rows`.
std::vector<PlayedRow> played_rows(std::span<const uint8_t> module, int passes, long max_rows = 51L * 64 * 8);

// A semitone, a minor ninth, or either of them an octave or more wider.
bool clashes(int note_a, int note_b);

// A major seventh (or wider by octaves): a semitone apart as pitch classes,
// the colour of a major-seventh chord, harsh against a suspended fourth.
bool major_seventh(int note_a, int note_b);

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
bool is_suspension(const std::vector<PlayedRow>& rows, std::size_t i, int held, int other);

// Clashes (and major sevenths) between two of the `pitched` channels,
// looked for on every row where one of them strikes a note and on every
// beat (`beat_ticks` into the pattern). A voice counts while its note is
// keyed and, when `audible` is given (one entry per row), while the
// rendering says it can be heard. A clash is found once, on the row where
// it begins.
std::vector<Clash> find_clashes(const std::vector<PlayedRow>& rows, const ChannelFlags& pitched,
                                       int beat_ticks, const std::vector<ChannelFlags>* audible = nullptr);

// "C-4", "G#2": the pitch heard, octave 4 holding middle C.
std::string note_name(int note);

// --- levels ----------------------------------------------------------------

inline constexpr double full_scale = 32768.0;

// Mean square of the stereo frames [begin, end), both sides.
double mean_square(std::span<const int16_t> stereo, long begin, long end);

// Power ratio in decibels; silence reads as -200 dB.
double decibels(double power_ratio);

double dbfs(double mean_square);

struct Window {
  long begin = 0;             // first frame
  double mean_square = 0.0;
};

// The quietest window of `length` frames starting in [from, to - length],
// tried every `hop` frames.
Window quietest_window(std::span<const int16_t> stereo, long from, long to, long length, long hop);

// --- loudness as a listener hears it (ITU-R BS.1770, EBU R128) ---------------

// One second-order section, y = (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// BS.1770's K-weighting at any sample rate: the high shelf (+4 dB above
// about 1.7 kHz, the head's effect) and the high pass near 38 Hz (the
// "RLB" curve), from the analog prototypes behind the standard's 48 kHz
// coefficients.
std::array<Biquad, 2> k_weighting(int sample_rate);

// The K-weighted power of a stereo signal (both sides weigh 1), summed in
// steps of a tenth of a second: the grain of every loudness figure below.
struct KPower {
  int sample_rate = 0;
  std::vector<double> step_sum;  // per step: K-weighted squares, both sides added
  std::vector<long> step_frames;
};

long step_begin(long step, int sample_rate);

KPower k_power(std::span<const int16_t> stereo, int sample_rate);

inline constexpr double silent = -200.0;  // the loudness of nothing heard

// Loudness (LUFS) of a mean K-weighted power per side pair.
double lufs(double power);

// The loudness of `window` steps from each step on (the last ones that fit).
std::vector<double> windowed_loudness(const KPower& p, std::size_t window, std::size_t from = 0,
                                             std::size_t to = SIZE_MAX);

inline constexpr double absolute_gate = -70.0;

// BS.1770 integrated loudness of steps [from, to): 400 ms blocks every
// 100 ms, gated at -70 LUFS and then at 10 LU under the loudness of what
// passed the first gate.
double integrated_loudness(const KPower& p, std::size_t from = 0, std::size_t to = SIZE_MAX);

// EBU R128 loudness range (EBU Tech 3342): the spread, 10th to 95th
// percentile, of the 3-second short-term loudness taken every 100 ms,
// gated at -70 LUFS and at 20 LU under their mean.
double loudness_range(const KPower& p, std::size_t from = 0, std::size_t to = SIZE_MAX);

// --- drum hits ----------------------------------------------------------------

// The level (dB full scale) of `window` frames from each millisecond on,
// both sides together.
std::vector<double> envelope_db(std::span<const int16_t> stereo, int sample_rate, double window_seconds);

// Seconds from the start of a hit (frame 0 of `stereo`) until it has
// fallen `drop_db` under its loudest 5 ms and never comes back; a negative
// value when it has not by the end.
double fall_time(std::span<const int16_t> stereo, int sample_rate, double drop_db);

// The power spectrum (|X|^2 per bin, bins of sample_rate / size Hz) of
// `signal`, zero-padded to `size`, a power of two.
std::vector<double> power_spectrum(std::vector<double> signal, std::size_t size);

// Frames [begin, end) of a stereo signal as one side, the two averaged.
std::vector<double> mono(std::span<const int16_t> stereo, long begin, long end);

// The share of a stretch's power between two frequencies.
double band_share(std::span<const int16_t> stereo, int sample_rate, long begin, long end, double low_hz,
                         double high_hz);

// A tone left ringing in a stretch of sound: its frequency, and the share
// of the power in the octave around it that lies within 20 Hz of it (a
// tone near 1, noise a few hundredths).
struct Ring {
  double hz = 0;
  double share = 0;
};

// The most prominent partial of frames [begin, end) (Hann window, the
// peak refined on the log spectrum), among those holding at least 1% of
// the stretch's power.
Ring strongest_partial(std::span<const int16_t> stereo, int sample_rate, long begin, long end);

// The note nearest a frequency (the numbering of note_name, A-4 = 57 at
// 440 Hz) and how many cents the frequency lies above it.
struct NearestNote {
  int note = 0;
  double cents = 0;
};
NearestNote nearest_note(double hz);

// The pitch classes of A minor, natural and harmonic: A B C D E F G G#.
bool in_a_minor(int note);

// --- noise, spectra, and a drum against the chord --------------------------

// Spectral flatness between low_hz and high_hz: the geometric over the
// arithmetic mean of the power spectrum (Hann window), taken over each
// `frame_seconds` frame of `stereo` whose level comes within `within_db` of
// the loudest frame's, and averaged over those. White noise reads about
// 0.56 (e^-0.577, the geometric mean of exponentially spread bins), a tone
// close to 0.
double spectral_flatness(std::span<const int16_t> stereo, int sample_rate, double low_hz, double high_hz,
                         double frame_seconds = 0.020, double within_db = 20.0);

// The 24 critical bands of hearing (Zwicker's edges, 0 Hz to 15.5 kHz).
inline constexpr int bands = 24;
using BandLevels = std::array<double, bands>;

// The power of frames [begin, end) in each band, in dB (Hann window).
BandLevels band_levels(std::span<const int16_t> stereo, int sample_rate, long begin, long end);

// The mean over the bands of the difference in dB between two stretches,
// each band held no lower than 60 dB under the loudest band of either, so
// that bands where neither sounds count as the same.
double band_difference(const BandLevels& a, const BandLevels& b);

// The note a drum's body sounds over frames [begin, end): the nearest note
// to its loudest partial when that is a tone (half the power of the octave
// around it or more within a quarter tone of it, or within the window's
// main lobe where that is wider); none when it is noise.
std::optional<int> body_note(std::span<const int16_t> stereo, int sample_rate, long begin, long end);

// How a drum's note stands against the chord sounding at its hit.
struct AgainstChord {
  bool semitone = false;  // a semitone (or minor ninth, major seventh) from one of the chord's notes
  bool on_root = false;   // the lowest note's pitch class, at or under it
};
AgainstChord against_chord(int drum_note, std::span<const int> chord);

// --- pitch as the chip plays it ----------------------------------------------

// Each tick's frequency on each channel, with the note it belongs to.
struct ChannelPitch {
  bool keyed = false;
  double hz = 0;        // what the chip sounds (carrier multiple included)
  double note_hz = 0;   // the note's own frequency number, fine tune included, no slide
};
using TickPitches = std::array<ChannelPitch, channels>;

// The frequency a channel sounds for its frequency number and block, with
// the carrier's multiple (0 stands for one half).
double chip_hz(int fnum, int block, int multiple, int sample_rate);

// The pitches of every tick of `rows` (from played_rows, from the start),
// the module played by our player on a chip that only records: the state
// after each tick's work.
std::vector<TickPitches> tick_pitches(std::span<const uint8_t> module, const std::vector<PlayedRow>& rows,
                                             int chip_rate);

double cents(double hz, double reference_hz);

// --- the tune ------------------------------------------------------------------

inline constexpr int bar_ticks = 32;  // 16 rows of 2 ticks; the swung bars count as the same time

// What a listener can hum of one channel over one playing of a pattern.
struct Tune {
  int notes = 0;
  int repeats = 0, steps = 0, leaps = 0;  // intervals of 0, 1-2 and 3 or more semitones
  int bars = 0;                // bars holding a note
  int bar_rhythms = 0;         // different onset patterns among them
  bool answer_differs = false; // the second bar differs from the first in rhythm or in its intervals
};

// The tune of `channel` over rows [begin, end) (one playing of a pattern).
Tune tune_of(const std::vector<PlayedRow>& rows, std::size_t begin, std::size_t end, int channel);

// Whether `channel` breaks chords over a bar of rows [begin, end): at least
// 12 notes struck in the bar, on at least 3 pitch classes.
int arpeggiated_bars(const std::vector<PlayedRow>& rows, std::size_t begin, std::size_t end, int channel);

// The notes `channel` strikes in rows [begin, end) that sound for at least
// `ticks` ticks (until the channel's next note, key off or instrument
// change, or the end of the rows).
int held_notes(const std::vector<PlayedRow>& rows, std::size_t begin, std::size_t end, int channel, int ticks);

}  // namespace song_report
