// song_report: measures a song module as a listener would hear it.
//   song_report [MODULE.hsc] [--drums 0,1,2] [--lead 7] [--bass 3] [--pads 4,5,6]
//               [--emulator nuked]
// Without a module it reports the song the program carries. --drums names
// the kick, the snare and the hi-hat in that order, --lead, --bass and
// --pads those parts. It renders two passes (and the position the loop
// lands on) through our player and the emulated chip, once whole, once for
// each channel alone (the other channels' notes taken out) and once for the
// pads together, and each kind of drum hit once on its own, and prints
//  - clashes: a semitone or minor ninth between two pitched voices, both
//    audible, on a row where a voice attacks or on a beat;
//  - loudness (ITU-R BS.1770, K-weighted and gated) of each channel alone
//    and of the mix, and the mix's peak;
//  - the loop's loudness range (EBU R128 LRA), the loudness of each order
//    position, the build into the first theme's return, the climax, and
//    the longest stretch without kick and snare;
//  - each position's lead, pads, bass and drums, the drums against the
//    loudest pitched voice; theme A's return against theme B and the fill
//    before it, the tune there over the pads; the contrast's bass and pads
//    against its lead and its second half's held notes; the note theme A's
//    second statements close on;
//  - each immediate repeat against the statement before it: the mean
//    difference of the mix's 24-band levels, row by row; the loop's seam;
//  - each drum hit: its time to fall 40 dB, its spectral flatness, its
//    body's note and how each hit of it stands against the chord sounding
//    there, the pitch of any tone it leaves ringing 100-300 ms after it,
//    the kick's body and fall;
//  - pitch: how far slides and vibrato take a note from its pitch, and
//    voices on the same note (or octaves of it) more than 10 cents apart;
//  - the tune: steps and leaps, rhythms, call and answer; broken chords;
//  - the quietest quarter second, and which of the song's goals hold.
// The figures are the same on every run: each chip sounds as it would
// alone (sound/opl_adplug.h), and the core that holds one chip at a time
// renders on one thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "music/music_control.h"
#include "pc/hsc_player.h"
#include "sound/opl_adplug.h"
#include "sound/tick_clock.h"
#include "tools/song_measures.h"

namespace {
using namespace song_report;

constexpr int rate = opl_native_rate;
constexpr int beat_ticks = 8;           // a beat: 4 rows at 2 ticks
constexpr int passes = 2;               // the goals are measured over two passes
constexpr double audible_db = -30.0;    // a voice this far under the mix is not heard
constexpr double window_seconds = 0.25;
constexpr double skip_seconds = 0.5;    // the song's own start is allowed to rise
constexpr double hit_span_seconds = 1.0;  // a drum hit rendered on its own

// The goals a song is held to, as the report measures them.
constexpr double least_loudness_range = 5.0;   // LU over the loop
constexpr double drum_under_voice = 2.0;       // LU, each drum under the loudest pitched voice
constexpr double hit_fall_db = 40.0;           // snare and hat fall this far...
constexpr double hit_fall_seconds = 0.300;     // ...within this
constexpr double ring_from = 0.100, ring_to = 0.300;  // where a ring is listened for, after the hit
constexpr double ring_share = 0.5;             // a tone: this share of its octave's power within 20 Hz of it
constexpr double ring_cents = 30.0;            // a ring on a note of the key: this close to it
constexpr double kick_body_seconds = 0.030;
constexpr double kick_body_low = 150.0, kick_body_high = 2000.0;
constexpr double kick_body_share = 0.25;       // of its first 30 ms
constexpr double kick_fall_db = 20.0, kick_fall_seconds = 0.080;  // a kick, not a tom
constexpr double body_from = 0.030, body_to = 0.200;  // where a drum's body is listened for, after the hit
constexpr double noise_low = 2000, noise_high = 12000;  // the band where snare and hat hiss
constexpr double least_flatness = 0.10;        // snare and hat: noise, not a tone
constexpr double repeat_differs_db = 1.5;      // an immediate repeat against the statement before it
constexpr double return_near_theme_b = 1.0;    // LU
constexpr double return_under_fill = 2.0;      // LU, at most
constexpr double tune_over_pads = 3.0;         // LU, in the return
constexpr double contrast_parts_within = 12.0; // LU, bass and pads under the contrast's lead
constexpr int held_least = 4;                  // notes of a beat or more in the contrast's answer
constexpr int arpeggio_patterns = 3;           // patterns that break chords
constexpr double seam_seconds = 2.0;           // either side of the loop's seam
constexpr double seam_dip_db = 10.0;           // the most a quarter second there may fall under the song
constexpr double quarter_tone = 50.0;          // cents: the farthest a slide or vibrato may go
constexpr double unison_cents = 10.0;          // voices on one note: at most this far apart...
constexpr int break_bars_least = 2, break_bars_most = 4;  // a break without kick and snare
constexpr double build_rise = 1.0;             // LU, the end of the position before theme A's return over its start
constexpr double climax_over_quietest = 3.0;   // LU, the loudest position over the quietest

// Which of the goals hold, in the order the report finds them.
struct Goal {
  std::string what;
  bool holds = false;
};
using Goals = std::vector<Goal>;

// The one place the player is used: `frames` frames of the module played
// from its start.
std::vector<int16_t> render(const std::vector<uint8_t>& module, long frames, const char* emulator) {
  OplChip chip;
  std::vector<int16_t> out(2 * static_cast<std::size_t>(frames));
  if (!attach_adplug_emulator(chip, emulator, rate)) return {};
  HscPlayer player{.module_size = module.size()};
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = module.data()});
  TickClock clock = make_tick_clock(rate);
  render_music(player, &chip, clock, out.data(), static_cast<int>(frames));
  return out;
}

// Renders each job (a module and a length), on a few threads unless the
// core holds one chip at a time.
struct RenderJob {
  std::vector<uint8_t> module;
  long frames = 0;
};
std::vector<std::vector<int16_t>> render_all(const std::vector<RenderJob>& jobs, const char* emulator) {
  std::vector<std::vector<int16_t>> out(jobs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t job; (job = next++) < jobs.size();) out[job] = render(jobs[job].module, jobs[job].frames, emulator);
  };
  const int threads = adplug_emulator_runs_alone(emulator) ? 1 : 4;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(work);
  for (auto& w : workers) w.join();
  return out;
}

// The module with every note of the other channels taken out: instrument
// changes and effects stay, so timing and patches are the same.
std::vector<uint8_t> solo(std::vector<uint8_t> module, const ChannelFlags& keep) {
  const int patterns = static_cast<int>((module.size() - hsc::module_size(0)) / hsc::pattern_size);
  for (int p = 0; p < patterns; ++p)
    for (int r = 0; r < hsc::rows; ++r)
      for (int c = 0; c < channels; ++c) {
        uint8_t& note = module[hsc::cell_at(p, r, c)];
        if (!keep[c] && !(note & hsc::instrument_change)) note = hsc::no_note;
      }
  return module;
}

// The channels of a list such as "0,1,2", in the order given: one to three
// different channels, one digit each, between commas; nothing else.
std::optional<std::vector<int>> channel_list(const char* text) {
  std::vector<int> list;
  for (const char* s = text;; ++s) {
    if (*s < '0' || *s >= '0' + channels || (s[1] && s[1] != ',')) return std::nullopt;
    const int c = *s - '0';
    if (std::find(list.begin(), list.end(), c) != list.end() || list.size() == 3) return std::nullopt;
    list.push_back(c);
    if (!*++s) return list;
  }
}

double seconds(long frame) { return double(frame) / rate; }

const PlayedRow& row_at(const std::vector<PlayedRow>& rows, long frame) {
  std::size_t i = 0;
  while (i + 1 < rows.size() && frame_of_tick(rows[i + 1].tick, rate) <= frame) ++i;
  return rows[i];
}

// The tenth-second loudness step a frame falls in.
std::size_t step_of(long frame) { return static_cast<std::size_t>((frame * 10 + rate / 2) / rate); }

std::string loudness_text(double lufs_value) {
  char text[32];
  if (lufs_value <= silent)
    std::snprintf(text, sizeof text, "silent");
  else
    std::snprintf(text, sizeof text, "%.1f LUFS", lufs_value);
  return text;
}

const char* verdict(bool holds) { return holds ? "holds" : "FAILS"; }

// One line per place in a pattern where a clash is heard, with how often
// a pass play comes by it; `sevenths` picks the major sevenths instead.
int print_places(const std::vector<PlayedRow>& rows, const std::vector<Clash>& clashes, bool sevenths) {
  struct Place {
    std::string pairs;
    bool all_suspensions = true;
    int times = 0;         // in the pass
    bool at_loop = false;  // heard where the loop lands
  };
  std::map<std::tuple<int, int, std::string>, Place> places;
  for (std::size_t k = 0; k < clashes.size();) {
    // The clashes of one row, together.
    std::size_t end = k;
    std::string pairs;
    bool suspensions = true;
    for (; end < clashes.size() && clashes[end].at == clashes[k].at; ++end) {
      const Clash& c = clashes[end];
      if (c.seventh != sevenths) continue;
      if (!pairs.empty()) pairs += ", ";
      pairs += "ch " + std::to_string(c.channel_a) + " " + note_name(c.note_a) + " / ch " +
               std::to_string(c.channel_b) + " " + note_name(c.note_b);
      if (c.rows_held > 1) pairs += " (" + std::to_string(c.rows_held) + " rows)";
      suspensions = suspensions && c.suspension;
    }
    const PlayedRow& r = rows[clashes[k].at];
    k = end;
    if (pairs.empty()) continue;
    Place& place = places[{r.pattern, r.row, pairs}];
    place.pairs = pairs;
    place.all_suspensions = place.all_suspensions && suspensions;
    if (r.pass == 0)
      ++place.times;
    else
      place.at_loop = true;
  }
  int a_pass = 0;
  for (const auto& [key, place] : places) {
    std::printf("  pattern %d row %2d: %s; %d a pass%s%s\n", std::get<0>(key), std::get<1>(key), place.pairs.c_str(),
                place.times, place.at_loop ? ", and at the loop" : "",
                place.all_suspensions && !sevenths ? " (a suspension, resolved on the next row)" : "");
    a_pass += place.times;
  }
  return a_pass;
}

void print_clashes(const std::vector<PlayedRow>& rows, const std::vector<Clash>& clashes) {
  std::printf("Clashes: a semitone or minor ninth between pitched voices, on an attack or a beat:\n");
  const int heard = print_places(rows, clashes, false);
  int suspensions = 0;
  for (const Clash& c : clashes) suspensions += !c.seventh && rows[c.at].pass == 0 && c.suspension;
  std::printf("  %d moments a pass (voice pairs in suspensions: %d)\n", heard, suspensions);
  std::printf("Major sevenths, a semitone apart as pitch classes (not counted as clashes):\n");
  std::printf("  %d moments a pass\n\n", print_places(rows, clashes, true));
}
}  // namespace

namespace {

// The song as measured: what plays, the renders, their loudness.
struct Measured {
  std::vector<uint8_t> module;
  const char* emulator = "nuked";
  std::vector<int> drums;  // kick, snare, hi-hat
  ChannelFlags is_drum{};
  ChannelFlags pitched{};
  int lead = 7;
  int bass = 3;
  std::vector<int> pads = {4, 5, 6};

  std::vector<PlayedRow> rows;  // one pass and the position the loop lands on
  std::size_t landing = 0;      // the first row of the landing
  long pass_frames = 0;
  long frames = 0;              // rendered: two passes and the landing
  std::vector<int16_t> mix;
  std::vector<std::vector<int16_t>> alone;
  KPower mix_power;
  std::vector<KPower> alone_power;
  KPower pads_power;                    // the pads together
  std::size_t loop_steps = 0;           // loudness steps in two passes
  std::vector<ChannelFlags> audible;    // per row: the voices heard
};

bool measure(Measured& m) {
  m.rows = played_rows(m.module, 1);
  while (m.landing < m.rows.size() && m.rows[m.landing].pass == 0) ++m.landing;
  if (m.landing == m.rows.size()) return false;
  const std::vector<PlayedRow> both = played_rows(m.module, passes);
  m.pass_frames = frame_of_tick(m.rows[m.landing].tick, rate);
  m.frames = frame_of_tick(both.back().tick + both.back().ticks, rate);
  m.loop_steps = step_of(passes * m.pass_frames);

  std::vector<RenderJob> jobs;
  for (int c = 0; c < channels; ++c) {
    ChannelFlags one{};
    one[c] = true;
    jobs.push_back({solo(m.module, one), m.frames});
  }
  ChannelFlags pads{};
  for (int c : m.pads) pads[c] = true;
  jobs.push_back({solo(m.module, pads), m.frames});
  jobs.push_back({m.module, m.frames});
  std::vector<std::vector<int16_t>> renders = render_all(jobs, m.emulator);
  m.mix = std::move(renders.back());
  renders.pop_back();
  m.pads_power = k_power(renders.back(), rate);
  renders.pop_back();
  m.alone = std::move(renders);
  m.mix_power = k_power(m.mix, rate);
  for (const auto& a : m.alone) m.alone_power.push_back(k_power(a, rate));

  // A voice is audible on a row when, alone, it comes within 30 dB of the mix.
  m.audible.resize(m.rows.size());
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const long begin = frame_of_tick(m.rows[i].tick, rate), end = frame_of_tick(m.rows[i].tick + m.rows[i].ticks, rate);
    const double whole = mean_square(m.mix, begin, end);
    for (int c = 0; c < channels; ++c)
      m.audible[i][c] = decibels(mean_square(m.alone[c], begin, end) / whole) > audible_db;
  }
  return true;
}

void report_clashes(const Measured& m) {
  print_clashes(m.rows, find_clashes(m.rows, m.pitched, beat_ticks, &m.audible));
}

void report_loudness(const Measured& m, Goals& goals) {
  std::printf("Loudness over two passes (BS.1770, K-weighted, gated), each channel alone:\n");
  std::array<double, channels> loudness{};
  double loudest_voice = silent;
  int loudest = -1;
  for (int c = 0; c < channels; ++c) {
    loudness[c] = integrated_loudness(m.alone_power[c], 0, m.loop_steps);
    if (m.pitched[c] && loudness[c] > loudest_voice) loudest_voice = loudness[c], loudest = c;
  }
  for (int c = 0; c < channels; ++c) {
    std::printf("  ch %d  %11s", c, loudness_text(loudness[c]).c_str());
    if (loudness[c] > silent && loudest >= 0)
      std::printf("  %+5.1f LU against the loudest voice (ch %d)", loudness[c] - loudest_voice, loudest);
    std::printf("%s\n", m.is_drum[c] ? "  (drum)" : "");
  }
  int peak = 0;
  for (int16_t v : m.mix) peak = std::max(peak, std::abs(int(v)));
  std::printf("  mix   %11s, peak %.3f of full scale\n\n",
              loudness_text(integrated_loudness(m.mix_power, 0, m.loop_steps)).c_str(), peak / full_scale);
  bool under = loudest >= 0;
  for (int d : m.drums) under = under && loudness[d] <= loudest_voice - drum_under_voice;
  goals.push_back({"every drum alone at least 2 LU under the loudest pitched voice alone", under});
}

// The rows [begin, end) of each position of the pass, in order.
std::vector<std::pair<std::size_t, std::size_t>> positions(const Measured& m) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i < m.landing;) {
    std::size_t j = i;
    while (j < m.landing && m.rows[j].position == m.rows[i].position) ++j;
    spans.push_back({i, j});
    i = j;
  }
  return spans;
}

// The return of the first theme (the pattern after the open, at position
// 1): each later position that plays it after another pattern. The
// position before it builds when its last quarter is louder than its first.
void report_build(const Measured& m, Goals& goals) {
  const auto spans = positions(m);
  if (spans.size() < 3) return;
  const int theme = m.rows[spans[1].first].pattern;
  bool builds = true;
  int returns = 0;
  for (std::size_t k = 2; k < spans.size(); ++k) {
    if (m.rows[spans[k].first].pattern != theme || m.rows[spans[k - 1].first].pattern == theme) continue;
    const auto [begin, end] = spans[k - 1];
    const std::size_t first = step_of(frame_of_tick(m.rows[begin].tick, rate));
    const std::size_t last = step_of(frame_of_tick(m.rows[end].tick, rate));
    const std::size_t quarter = std::max<std::size_t>((last - first) / 4, 4);
    const double rise = integrated_loudness(m.mix_power, last - quarter, last) -
                        integrated_loudness(m.mix_power, first, first + quarter);
    std::printf("  into theme A's return at position %d: position %d's last quarter %+.1f LU over its first\n",
                m.rows[spans[k].first].position, m.rows[begin].position, rise);
    builds = builds && rise >= build_rise;
    ++returns;
  }
  goals.push_back({"a build into the return of theme A (its last quarter 1 LU or more over its first)",
                   returns > 0 && builds});
}

void report_form(const Measured& m, Goals& goals) {
  const double range = loudness_range(m.mix_power, 0, m.loop_steps);
  std::printf("The loop's loudness range (EBU R128 LRA, two passes): %.1f LU\n", range);
  goals.push_back({"loudness range over the loop at least 5 LU", range >= least_loudness_range});

  std::printf("Loudness of each order position (the mix, gated):\n ");
  std::vector<std::pair<double, int>> by_position;
  for (std::size_t i = 0; i < m.landing;) {
    std::size_t j = i;
    while (j < m.landing && m.rows[j].position == m.rows[i].position) ++j;
    const double l = integrated_loudness(m.mix_power, step_of(frame_of_tick(m.rows[i].tick, rate)),
                                         step_of(frame_of_tick(m.rows[j].tick, rate)));
    std::printf(" %d:%.1f", m.rows[i].position, l);
    by_position.push_back({l, m.rows[i].position});
    i = j;
  }
  std::printf(" LUFS\n");
  report_build(m, goals);
  std::sort(by_position.begin(), by_position.end());
  const double climb = by_position.back().first - by_position.front().first;
  std::printf("  quietest position %d, loudest position %d (the climax), %.1f LU apart\n", by_position.front().second,
              by_position.back().second, climb);
  goals.push_back({"a climax: the loudest position 3 LU or more over the quietest", climb >= climax_over_quietest});

  // The longest stretch in the loop (played round once) without kick or snare.
  if (m.drums.size() >= 2) {
    long longest = 0, start = 0, longest_at = 0;
    const long pass_ticks = m.rows[m.landing].tick;
    for (int lap = 0; lap < 2; ++lap)
      for (std::size_t i = 0; i < m.landing; ++i) {
        const PlayedRow& r = m.rows[i];
        if (!r.attack[m.drums[0]] && !r.attack[m.drums[1]]) continue;
        const long at = r.tick + lap * pass_ticks;
        if (at - start > longest) longest = at - start, longest_at = start;
        start = at;
      }
    const double bars = double(longest) / bar_ticks;
    const PlayedRow& from = row_at(m.rows, frame_of_tick(longest_at % pass_ticks, rate));
    std::printf("  longest stretch without kick and snare: %.1f bars, from position %d row %d\n\n", bars,
                from.position, from.row);
    goals.push_back({"a break of 2 to 4 bars without kick and snare",
                     bars >= break_bars_least && bars <= break_bars_most + 0.5});
  }
}

// The loudness of rows [begin, end) of a render's power.
double loudness_over(const Measured& m, const KPower& p, std::size_t begin, std::size_t end) {
  return integrated_loudness(p, step_of(frame_of_tick(m.rows[begin].tick, rate)),
                             step_of(frame_of_tick(m.rows[end].tick, rate)));
}

// Positions in a row that play one pattern: the sections of the form.
struct Run {
  int pattern = -1;
  std::vector<std::pair<std::size_t, std::size_t>> positions;  // rows of each
  std::size_t begin() const { return positions.front().first; }
  std::size_t end() const { return positions.back().second; }
};

std::vector<Run> runs_of(const Measured& m) {
  std::vector<Run> runs;
  for (const auto& span : positions(m)) {
    const int pattern = m.rows[span.first].pattern;
    if (runs.empty() || runs.back().pattern != pattern) runs.push_back({pattern, {}});
    runs.back().positions.push_back(span);
  }
  return runs;
}

// Each position's parts, and the drums against the loudest pitched voice.
void report_sections(const Measured& m, Goals& goals) {
  std::printf("Each position, the mix and each part alone (LUFS); the drums against the loudest pitched voice (LU):\n");
  std::printf("  pos pattern    mix   lead   pads   bass   kick  snare    hat   loudest voice   drums under it\n");
  bool drums_under = true;
  for (const auto& span : positions(m)) {
    const std::size_t begin = span.first, end = span.second;  // captured below, so not a structured binding
    auto alone = [&](int c) { return loudness_over(m, m.alone_power[c], begin, end); };
    double loudest = silent;
    int loudest_channel = -1;
    for (int c = 0; c < channels; ++c)
      if (m.pitched[c] && alone(c) > loudest) loudest = alone(c), loudest_channel = c;
    auto shown_lufs = [](double l) {
      char text[16];
      std::snprintf(text, sizeof text, l <= silent ? "     -" : "%6.1f", l);
      return std::string(text);
    };
    std::string drums, under;
    double least_under = 1e9;
    for (std::size_t d = 0; d < 3; ++d) {
      const double l = d < m.drums.size() ? alone(m.drums[d]) : silent;
      drums += " " + shown_lufs(l);
      if (l > silent) least_under = std::min(least_under, loudest - l);
    }
    std::printf("  %3d %7d %s %s %s %s%s     %s (ch %d)   %+5.1f\n", m.rows[begin].position, m.rows[begin].pattern,
                shown_lufs(loudness_over(m, m.mix_power, begin, end)).c_str(), shown_lufs(alone(m.lead)).c_str(),
                shown_lufs(loudness_over(m, m.pads_power, begin, end)).c_str(), shown_lufs(alone(m.bass)).c_str(),
                drums.c_str(), shown_lufs(loudest).c_str(), loudest_channel, least_under < 1e9 ? least_under : 0.0);
    drums_under = drums_under && (least_under >= 1e9 || least_under >= drum_under_voice);
  }
  goals.push_back({"in every position each drum alone at least 2 LU under the loudest pitched voice", drums_under});

  // The form: the open, theme A, theme B, the fill, theme A's return, the contrast.
  const std::vector<Run> runs = runs_of(m);
  if (runs.size() < 6) return;
  const int theme_a = runs[1].pattern;
  std::size_t r = 2;
  while (r < runs.size() && runs[r].pattern != theme_a) ++r;
  if (r + 1 >= runs.size() || r < 4) return;
  const Run &theme_b = runs[2], &fill = runs[r - 1], &back = runs[r], &contrast = runs[r + 1];
  const double l_back = loudness_over(m, m.mix_power, back.begin(), back.end());
  const double l_b = loudness_over(m, m.mix_power, theme_b.begin(), theme_b.end());
  const double l_fill = loudness_over(m, m.mix_power, fill.begin(), fill.end());
  const double back_lead = loudness_over(m, m.alone_power[m.lead], back.begin(), back.end());
  const double back_pads = loudness_over(m, m.pads_power, back.begin(), back.end());
  std::printf("\nTheme A's return (positions %d-%d): %.1f LUFS, %+.1f LU against theme B, %+.1f against the fill "
              "before it; the tune %+.1f LU over the pads\n",
              m.rows[back.begin()].position, m.rows[back.end() - 1].position, l_back, l_back - l_b, l_back - l_fill,
              back_lead - back_pads);
  goals.push_back({"the return within 1 LU of theme B", std::abs(l_back - l_b) <= return_near_theme_b});
  goals.push_back({"the return no more than 2 LU under the fill before it", l_fill - l_back <= return_under_fill});
  goals.push_back({"the tune in the return at least 3 LU over the pads", back_lead - back_pads >= tune_over_pads});

  const double c_lead = loudness_over(m, m.alone_power[m.lead], contrast.begin(), contrast.end());
  const double c_bass = loudness_over(m, m.alone_power[m.bass], contrast.begin(), contrast.end());
  const double c_pads = loudness_over(m, m.pads_power, contrast.begin(), contrast.end());
  std::printf("The contrast (positions %d-%d): lead %.1f, bass %+.1f LU and pads %+.1f LU against it\n",
              m.rows[contrast.begin()].position, m.rows[contrast.end() - 1].position, c_lead, c_bass - c_lead,
              c_pads - c_lead);
  goals.push_back({"the contrast's bass and pads within 12 LU of its lead",
                   c_bass >= c_lead - contrast_parts_within && c_pads >= c_lead - contrast_parts_within});
  // Its second half (rows 32 on of each playing) answers with held notes.
  bool answers = true;
  for (const auto& [begin, end] : contrast.positions) {
    const std::size_t half = begin + (end - begin) / 2;
    const Tune first = tune_of(m.rows, begin, half, m.lead), second = tune_of(m.rows, half, end, m.lead);
    const int held = held_notes(m.rows, half, end, m.lead, beat_ticks);
    std::printf("  position %d: the lead's first half %d notes, its second %d, %d of them a beat or longer\n",
                m.rows[begin].position, first.notes, second.notes, held);
    // An answer, not another run: two thirds of the call's notes at most,
    // half of them or more (and four at least) held a beat.
    answers = answers && held >= held_least && 2 * held >= second.notes && 3 * second.notes <= 2 * first.notes;
  }
  goals.push_back({"the contrast's second half answers with held notes (at most 2/3 of the first half's notes, half "
                   "of them and 4 at least a beat long)",
                   answers});

  // Theme A's second statement in each run closes on A.
  bool closes = true;
  for (const Run& run : runs) {
    if (run.pattern != theme_a || run.positions.size() < 2) continue;
    const auto [begin, end] = run.positions[1];
    int last = 0;
    for (std::size_t i = begin; i < end; ++i)
      if (m.rows[i].attack[m.lead]) last = m.rows[i].note[m.lead];
    std::printf("Theme A's second statement at position %d closes on %s\n", m.rows[begin].position,
                last ? note_name(last).c_str() : "nothing");
    closes = closes && last && last % 12 == 9;
  }
  goals.push_back({"theme A's second statement closes on A", closes});
}

// Each position that repeats the pattern just heard, against that one:
// the mean difference of the mix's band levels, row by row.
void report_repeats(const Measured& m, Goals& goals) {
  std::printf("\nImmediate repeats against the statement before them (24-band levels, mean per sixteenth):\n");
  const auto spans = positions(m);
  double least = 1e9;
  for (std::size_t k = 1; k < spans.size(); ++k) {
    const auto [a, a_end] = spans[k - 1];
    const auto [b, b_end] = spans[k];
    if (m.rows[a].pattern != m.rows[b].pattern || a_end - a != b_end - b) continue;
    double sum = 0;
    for (std::size_t i = 0; i < b_end - b; ++i) {
      auto levels = [&](std::size_t row) {
        return band_levels(m.mix, rate, frame_of_tick(m.rows[row].tick, rate),
                           frame_of_tick(m.rows[row].tick + m.rows[row].ticks, rate));
      };
      sum += band_difference(levels(a + i), levels(b + i));
    }
    const double mean = sum / double(b_end - b);
    std::printf("  position %d against %d: %.2f dB\n", m.rows[b].position, m.rows[a].position, mean);
    least = std::min(least, mean);
  }
  goals.push_back({"every immediate repeat at least 1.5 dB from the statement before it (band levels)",
                   least >= repeat_differs_db});
}

// The loop's seam: no quarter second near it falls 10 dB under the song.
void report_seam(const Measured& m, Goals& goals) {
  const double average = mean_square(m.mix, 0, m.pass_frames);
  const long around = static_cast<long>(seam_seconds * rate);
  const Window q = quietest_window(m.mix, m.pass_frames - around, m.pass_frames + around,
                                   static_cast<long>(window_seconds * rate), rate / 100);
  const double dip = -decibels(q.mean_square / average);
  std::printf("The loop's seam: the quietest quarter second within 2 s of it %.1f dB under the song\n\n", dip);
  goals.push_back({"the loop lands: no quarter second near the seam 10 dB under the song", dip < seam_dip_db});
}

// One kind of drum hit: the instrument, the attenuation an effect set (none:
// the instrument's own levels) and the note.
struct HitKind {
  int instrument = 0;
  int level = -1;
  uint8_t note = 0;
  auto operator<=>(const HitKind&) const = default;
};

// The hits of a drum over one pass: the row and the kind of each.
std::vector<std::pair<std::size_t, HitKind>> hits_of(const Measured& m, int drum) {
  std::vector<std::pair<std::size_t, HitKind>> hits;
  HitKind now{.instrument = drum};
  for (std::size_t i = 0; i < m.landing; ++i) {
    const PlayedRow& r = m.rows[i];
    if (r.pattern < 0) continue;
    const hsc::Cell cell = hsc::read_cell(&m.module[hsc::cell_at(r.pattern, r.row, drum)]);
    if (hsc::is_instrument_change(cell.note)) {
      now = {.instrument = hsc::changed_instrument(cell.effect)};
      continue;
    }
    if (hsc::effect_kind(cell.effect) == hsc::set_volume) now.level = hsc::volume_step * hsc::effect_value(cell.effect);
    if (r.attack[drum]) {
      now.note = r.note[drum];
      hits.push_back({i, now});
    }
  }
  return hits;
}

// The kinds of a drum's hits, with how often each is struck.
std::map<HitKind, int> hit_kinds(const std::vector<std::pair<std::size_t, HitKind>>& hits) {
  std::map<HitKind, int> kinds;
  for (const auto& [row, kind] : hits) ++kinds[kind];
  return kinds;
}

// The notes of the pitched voices heard on row i: the chord under a hit.
std::vector<int> chord_at(const Measured& m, std::size_t i) {
  std::vector<int> chord;
  for (int c = 0; c < channels; ++c)
    if (m.pitched[c] && m.rows[i].note[c] && m.audible[i][c]) chord.push_back(m.rows[i].note[c]);
  return chord;
}

constexpr long hit_row = 1;  // the row of the isolated module that strikes the hit

// A module that strikes one hit of a kind on `drum` and nothing else.
std::vector<uint8_t> lone_hit(const std::vector<uint8_t>& module, int drum, const HitKind& kind) {
  std::vector<uint8_t> lone(module.begin(), module.begin() + hsc::module_size(1));
  std::fill(lone.begin() + hsc::order_offset, lone.end(), 0);
  lone[hsc::order_offset + 1] = hsc::order_end;
  hsc::write_cell(&lone[hsc::cell_at(0, 0, drum)], {hsc::instrument_change, static_cast<uint8_t>(kind.instrument)});
  const uint8_t effect =
      kind.level < 0 ? hsc::no_effect : hsc::effect(hsc::set_volume, kind.level / hsc::volume_step);
  hsc::write_cell(&lone[hsc::cell_at(0, hit_row, drum)], {kind.note, effect});
  return lone;
}

std::string ring_text(const Ring& ring, bool heard) {
  if (!heard) return "nothing left to hear";
  if (ring.share < ring_share) return "noise, no ring";
  const NearestNote n = nearest_note(ring.hz);
  char text[96];
  std::snprintf(text, sizeof text, "rings %.0f Hz (%s %+.0f cents, %s)", ring.hz, note_name(n.note).c_str(), n.cents,
                in_a_minor(n.note) && std::abs(n.cents) <= ring_cents ? "in key" : "out of key");
  return text;
}

void report_drums(const Measured& m, Goals& goals) {
  std::printf("Drum hits, each kind struck on its own (attenuation, note: hits a pass):\n");
  static const char* roles[] = {"kick", "snare", "hi-hat"};
  const long from = frame_of_tick(hsc::start_speed * hit_row, rate);
  const long span = static_cast<long>(hit_span_seconds * rate);
  for (std::size_t d = 0; d < m.drums.size() && d < 3; ++d) {
    const int drum = m.drums[d];
    const std::vector<std::pair<std::size_t, HitKind>> hits_in_pass = hits_of(m, drum);
    const std::map<HitKind, int> kinds = hit_kinds(hits_in_pass);
    std::map<HitKind, std::optional<int>> body;
    std::vector<RenderJob> jobs;
    for (const auto& [kind, count] : kinds) jobs.push_back({lone_hit(m.module, drum, kind), from + span});
    const std::vector<std::vector<int16_t>> hits = render_all(jobs, m.emulator);
    std::printf("  ch %d, the %s:\n", drum, roles[d]);
    bool falls = true, in_key = true, has_body = true, kick_falls = true;
    double flattest = 1.0;
    std::size_t k = 0;
    for (const auto& [kind, count] : kinds) {
      const std::span<const int16_t> hit = std::span<const int16_t>(hits[k++]).subspan(2 * from);
      const double fall = fall_time(hit, rate, hit_fall_db);
      std::string level = kind.level < 0 ? "own" : "L" + std::to_string(kind.level);
      std::printf("    i%02d %-4s %s: %3d  falls 40 dB in %s", kind.instrument, level.c_str(),
                  note_name(kind.note).c_str(), count, fall < 0 ? "more than 1 s" : "");
      if (fall >= 0) std::printf("%3.0f ms", fall * 1000);
      body[kind] = body_note(hit, rate, static_cast<long>(body_from * rate), static_cast<long>(body_to * rate));
      const double flatness = spectral_flatness(hit, rate, noise_low, noise_high);
      flattest = std::min(flattest, flatness);
      std::printf(", body %s, flatness %.3f", body[kind] ? note_name(*body[kind]).c_str() : "noise", flatness);
      if (d == 0) {
        const double share = band_share(hit, rate, 0, static_cast<long>(kick_body_seconds * rate), kick_body_low,
                                        kick_body_high);
        const double fall20 = fall_time(hit, rate, kick_fall_db);
        std::printf(", 20 dB in %3.0f ms, %2.0f%% of its first 30 ms between 150 Hz and 2 kHz\n", fall20 * 1000,
                    100 * share);
        has_body = has_body && share >= kick_body_share;
        kick_falls = kick_falls && fall20 >= 0 && fall20 <= kick_fall_seconds;
        continue;
      }
      const long ring_begin = static_cast<long>(ring_from * rate), ring_end = static_cast<long>(ring_to * rate);
      const std::vector<double> envelope = envelope_db(hit, rate, 0.005);
      const double peak = *std::max_element(envelope.begin(), envelope.end());
      const bool heard = dbfs(mean_square(hit, ring_begin, ring_end)) > peak - hit_fall_db;
      const Ring ring = strongest_partial(hit, rate, ring_begin, ring_end);
      std::printf(", %s\n", ring_text(ring, heard).c_str());
      falls = falls && fall >= 0 && fall <= hit_fall_seconds;
      if (heard && ring.share >= ring_share) {
        const NearestNote n = nearest_note(ring.hz);
        in_key = in_key && in_a_minor(n.note) && std::abs(n.cents) <= ring_cents;
      }
    }
    // Each hit's body against the chord sounding at it.
    int semitones = 0, off_root = 0, tonal = 0;
    std::string first_off;
    for (const auto& [i, kind] : hits_in_pass) {
      if (!body[kind]) continue;
      ++tonal;
      const AgainstChord a = against_chord(*body[kind], chord_at(m, i));
      semitones += a.semitone;
      off_root += !a.on_root;
      if ((a.semitone || (d == 0 && !a.on_root)) && first_off.empty())
        first_off = "first at position " + std::to_string(m.rows[i].position) + " row " +
                    std::to_string(m.rows[i].row);
    }
    std::printf("    against the chord: %d of %zu hits with a tonal body, %d a semitone from a chord tone", tonal,
                hits_in_pass.size(), semitones);
    if (d == 0) std::printf(", %d off the chord's root", off_root);
    std::printf("%s%s\n", first_off.empty() ? "" : "; ", first_off.c_str());
    goals.push_back({std::string("no ") + roles[d] + " body a semitone from a chord tone at its hit", semitones == 0});
    if (d == 0) goals.push_back({"the kick on the chord's root (on the lowest voice or octaves under it)", off_root == 0});
    if (d == 0) {
      goals.push_back({"the kick: a body between 150 Hz and 2 kHz (a quarter of its first 30 ms)", has_body});
      goals.push_back({"the kick falls 20 dB within 80 ms", kick_falls});
    } else {
      goals.push_back({std::string("the ") + roles[d] + ": noise, flatness 2-12 kHz at least 0.10 in every kind",
                       flattest >= least_flatness});
      goals.push_back({std::string("the ") + roles[d] + " falls 40 dB within 300 ms of every hit", falls});
      goals.push_back({std::string("the ") + roles[d] + " leaves no ring 100-300 ms after a hit, or one in key", in_key});
    }
  }
  std::printf("\n");
}

void report_pitch(const Measured& m, Goals& goals) {
  const std::vector<TickPitches> ticks = tick_pitches(m.module, m.rows, rate);
  std::vector<std::size_t> row_of_tick;
  for (std::size_t i = 0; i < m.rows.size(); ++i) row_of_tick.insert(row_of_tick.end(), m.rows[i].ticks, i);

  std::printf("Pitch: the farthest a slide or vibrato takes each voice from its note, in cents:\n ");
  double worst = 0;
  for (int c = 0; c < channels; ++c) {
    if (!m.pitched[c]) continue;
    double farthest = 0;
    for (std::size_t t = 0; t < ticks.size(); ++t)
      if (ticks[t][c].keyed && m.audible[row_of_tick[t]][c])
        farthest = std::max(farthest, std::abs(cents(ticks[t][c].hz, ticks[t][c].note_hz)));
    std::printf(" ch %d %.0f", c, farthest);
    worst = std::max(worst, farthest);
  }
  std::printf("\n");
  goals.push_back({"slides and vibrato stay within a quarter tone", worst <= quarter_tone});

  // Voices on the same note: how far apart, and for how long.
  struct Apart {
    std::size_t row;
    int a, b;
    double cents;
    int ticks;
  };
  std::vector<Apart> long_apart;
  double widest_unison = 0;
  for (int a = 0; a < channels; ++a)
    for (int b = a + 1; b < channels; ++b) {
      if (!m.pitched[a] || !m.pitched[b]) continue;
      int run = 0;
      double run_worst = 0;
      std::size_t run_row = 0;
      for (std::size_t t = 0; t <= ticks.size(); ++t) {
        bool apart = false;
        double off = 0;
        if (t < ticks.size()) {
          const std::size_t i = row_of_tick[t];
          const PlayedRow& r = m.rows[i];
          if (ticks[t][a].keyed && ticks[t][b].keyed && r.note[a] == r.note[b] && m.audible[i][a] && m.audible[i][b]) {
            // An instrument with doubled multiples sounds the written note an
            // octave up: such voices beat by how far they miss the octave.
            off = cents(ticks[t][a].hz, ticks[t][b].hz);
            off -= 1200.0 * std::round(off / 1200.0);
            widest_unison = std::max(widest_unison, std::abs(off));
            apart = std::abs(off) > unison_cents;
          }
        }
        if (apart) {
          if (!run) run_row = row_of_tick[t], run_worst = 0;
          ++run;
          run_worst = std::max(run_worst, std::abs(off));
          continue;
        }
        if (run > m.rows[run_row].ticks && m.rows[run_row].pass == 0) long_apart.push_back({run_row, a, b, run_worst, run});
        run = 0;
      }
    }
  std::printf("Voices on the same note (or octaves of it): at most %.1f cents apart; more than %.0f cents for "
              "longer than a row: %zu times a pass\n",
              widest_unison, unison_cents, long_apart.size());
  for (std::size_t k = 0; k < long_apart.size() && k < 8; ++k) {
    const Apart& x = long_apart[k];
    std::printf("  pattern %d row %2d: ch %d / ch %d %s, %.0f cents for %d ticks\n", m.rows[x.row].pattern,
                m.rows[x.row].row, x.a, x.b, note_name(m.rows[x.row].note[x.a]).c_str(), x.cents, x.ticks);
  }
  std::printf("\n");
  goals.push_back({"no two voices on one note more than 10 cents apart for longer than a row", long_apart.empty()});
}

void report_tune(const Measured& m, Goals& goals) {
  std::printf("The tune of ch %d, each pattern's first playing (intervals: repeats/steps/leaps):\n", m.lead);
  std::set<int> seen, breaking;
  bool hummable = true;
  int melodies = 0, arpeggios = 0;
  std::string arpeggio_places;
  for (std::size_t i = 0; i < m.landing;) {
    std::size_t j = i;
    while (j < m.landing && m.rows[j].position == m.rows[i].position) ++j;
    const int pattern = m.rows[i].pattern;
    for (int c = 0; c < channels; ++c)
      if (m.pitched[c] && arpeggiated_bars(m.rows, i, j, c)) {
        ++arpeggios;
        breaking.insert(m.rows[i].pattern);
        arpeggio_places += " position " + std::to_string(m.rows[i].position) + " ch " + std::to_string(c) + " (" +
                           std::to_string(arpeggiated_bars(m.rows, i, j, c)) + " bars)";
      }
    if (pattern >= 0 && seen.insert(pattern).second) {
      const Tune t = tune_of(m.rows, i, j, m.lead);
      // A tune: eight notes or more over four bars or more.
      if (t.notes >= 8 && t.bars >= 4) {
        const int intervals = t.repeats + t.steps + t.leaps;
        const bool good = t.steps * 4 >= intervals && t.leaps * 10 >= intervals && t.bar_rhythms >= 3 &&
                          t.answer_differs;
        std::printf("  pattern %d: %2d notes, %d/%d/%d, %d rhythms in %d bars, the answer %s the call%s\n", pattern,
                    t.notes, t.repeats, t.steps, t.leaps, t.bar_rhythms, t.bars,
                    t.answer_differs ? "differs from" : "repeats", good ? "" : "  (not a tune to hum)");
        hummable = hummable && good;
        ++melodies;
      }
    }
    i = j;
  }
  std::printf("Broken chords (12 notes a bar or more, on 3 pitch classes):%s\n",
              arpeggio_places.empty() ? " none" : arpeggio_places.c_str());
  goals.push_back({"a tune to hum: steps and leaps, changing rhythm, an answer unlike the call", melodies > 0 && hummable});
  std::printf("  in %zu of the patterns\n\n", breaking.size());
  goals.push_back({"broken chords in at least three patterns", arpeggios > 0 && breaking.size() >= arpeggio_patterns});
}

void report_quietest(const Measured& m) {
  const double average = mean_square(m.mix, 0, m.pass_frames);
  const Window q = quietest_window(m.mix, static_cast<long>(skip_seconds * rate), m.frames,
                                   static_cast<long>(window_seconds * rate), rate / 100);
  const PlayedRow& there = row_at(m.rows, q.begin % m.pass_frames);
  std::printf("Quietest quarter second after the first %.1f s, across the loop: at %.2f s (position %d, pattern %d, "
              "row %d), %.1f dB under the average\n\n",
              skip_seconds, seconds(q.begin), there.position, there.pattern, there.row,
              -decibels(q.mean_square / average));
}

int report_goals(const Goals& goals) {
  int failing = 0;
  std::printf("Goals:\n");
  for (const Goal& g : goals) {
    std::printf("  %-5s %s\n", verdict(g.holds), g.what.c_str());
    failing += !g.holds;
  }
  std::printf("  %zu of %zu hold\n", goals.size() - failing, goals.size());
  return failing;
}

const char* usage =
    "usage: song_report [MODULE.hsc] [--drums 0,1,2] [--lead 7] [--bass 3] [--pads 4,5,6] [--emulator NAME]\n";

// A refusal: one line, exit 2.
int refuse(const std::string& line) {
  std::fprintf(stderr, "song_report: %s\n", line.c_str());
  return 2;
}

// The options; an empty text, or the line that says what is wrong.
std::string parse(int argc, char** argv, Measured& m, const char*& path) {
  m.drums = *channel_list("0,1,2");
  for (int i = 1; i < argc; ++i) {
    const bool valued = i + 1 < argc;
    if (!std::strcmp(argv[i], "--drums") && valued) {
      const auto list = channel_list(argv[++i]);
      if (!list) return "--drums takes one to three different channels 0..8 between commas, such as 0,1,2";
      m.drums = *list;
    } else if (!std::strcmp(argv[i], "--lead") && valued) {
      const auto list = channel_list(argv[++i]);
      if (!list || list->size() != 1) return "--lead takes one channel 0..8";
      m.lead = list->front();
    } else if (!std::strcmp(argv[i], "--bass") && valued) {
      const auto list = channel_list(argv[++i]);
      if (!list || list->size() != 1) return "--bass takes one channel 0..8";
      m.bass = list->front();
    } else if (!std::strcmp(argv[i], "--pads") && valued) {
      const auto list = channel_list(argv[++i]);
      if (!list) return "--pads takes one to three different channels 0..8 between commas, such as 4,5,6";
      m.pads = *list;
    } else if (!std::strcmp(argv[i], "--emulator") && valued) {
      m.emulator = argv[++i];
    } else if (argv[i][0] != '-' && !path) {
      path = argv[i];
    } else {
      return usage;
    }
  }
  for (int d : m.drums) m.is_drum[d] = true;
  for (int c = 0; c < channels; ++c) m.pitched[c] = !m.is_drum[c];
  return "";
}

// A path as a message shows it: control characters escaped.
std::string shown(const char* path) {
  std::string out;
  for (const char* s = path; *s; ++s) {
    const auto byte = static_cast<unsigned char>(*s);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += byte < 0x20 || byte == 0x7F ? escaped : std::string(1, *s);
  }
  return out;
}

// Whether a file of `bytes` holds a module: its head and one to the most
// patterns the format has, whole.
bool module_sized(off_t bytes) {
  const auto head = static_cast<off_t>(hsc::module_size(0));
  return bytes >= static_cast<off_t>(hsc::module_size(1)) &&
         bytes <= static_cast<off_t>(hsc::module_size(hsc::most_patterns)) && (bytes - head) % hsc::pattern_size == 0;
}

// The module at `path` (the song the program carries without one): a
// regular file of a module's size, read whole and never past that size.
// An empty text, or why it cannot be had.
std::string load(const char* path, std::vector<uint8_t>& module) {
  module.assign(song_module, song_module + song_module_size);
  if (!path) return "";
  auto cannot = [&](const std::string& reason) { return "cannot read '" + shown(path) + "': " + reason; };
  // Not blocking: a FIFO with no writer must not hold the open.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot(std::strerror(errno));
  std::string error;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = cannot(std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    error = cannot(S_ISDIR(st.st_mode) ? "a folder, not a module file" : "not a regular file");
  } else if (!module_sized(st.st_size)) {
    error = cannot(std::to_string(st.st_size) + " bytes, not a module's size (" +
                   std::to_string(hsc::module_size(0)) + " and " + std::to_string(hsc::pattern_size) +
                   " a pattern, 1 to " + std::to_string(hsc::most_patterns) + " patterns)");
  } else {
    // One byte more than the size, to see a file that grew meanwhile.
    module.assign(static_cast<std::size_t>(st.st_size) + 1, 0);
    std::size_t got = 0;
    while (got < module.size()) {
      const ssize_t n = read(fd, module.data() + got, module.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = cannot(std::strerror(errno));
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (error.empty() && got != static_cast<std::size_t>(st.st_size))
      error = cannot("its size changed while it was read");
    module.resize(got);
  }
  if (close(fd) != 0 && error.empty()) error = cannot(std::strerror(errno));
  return error;
}
}  // namespace

int main(int argc, char** argv) {
  Measured m;
  const char* path = nullptr;
  if (const std::string wrong = parse(argc, argv, m, path); wrong == usage) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  } else if (!wrong.empty()) {
    return refuse(wrong);
  }
  if (const std::string error = load(path, m.module); !error.empty()) return refuse(error);
  if (OplChip probe; !attach_adplug_emulator(probe, m.emulator, rate))
    return refuse("no emulator '" + shown(m.emulator) + "'");
  if (!measure(m)) {
    std::fprintf(stderr, "song_report: the order list never comes back to position 0\n");
    return 1;
  }
  std::printf("%s (%s core): one pass %.1f s (%ld ticks), the loop lands on position %d\n\n", path ? path : "the song",
              m.emulator, seconds(m.pass_frames), m.rows[m.landing].tick, m.rows[m.landing].position);
  Goals goals;
  report_clashes(m);
  report_loudness(m, goals);
  report_form(m, goals);
  report_sections(m, goals);
  report_repeats(m, goals);
  report_seam(m, goals);
  report_drums(m, goals);
  report_pitch(m, goals);
  report_tune(m, goals);
  report_quietest(m);
  report_goals(goals);
  return 0;
}
