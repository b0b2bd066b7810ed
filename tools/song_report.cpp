// song_report: measures a song module as a listener would hear its faults.
//   song_report [MODULE.hsc] [--drums 0,1,2] [--lead 7] [--emulator nuked]
// Without a module it reports the song the program carries. It renders one
// pass (and the position the loop lands on) through our player and the
// emulated chip, once whole and once for each channel alone, and prints
//  - clashes: a semitone or minor ninth between two pitched (non-drum)
//    voices, both audible, on a row where a voice attacks or on a beat;
//  - each channel's share of the power and its level, and the mix's level
//    and peak;
//  - how far the drum hits lift the mix over what the other channels play
//    there, and how they stand against the lead;
//  - each order position's level, and the quietest quarter second after
//    the first half second, across the loop.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pc/hsc_player.h"
#include "music/music_control.h"
#include "pc/opl_adplug.h"
#include "tools/song_report.h"

namespace {
using namespace song_report;

constexpr int rate = opl_native_rate;
constexpr int beat_ticks = 8;           // a beat: 4 rows at 2 ticks
constexpr double audible_db = -30.0;    // a voice this far under the mix is not heard
constexpr double hit_seconds = 0.040;   // a drum hit: its first 40 ms
constexpr double window_seconds = 0.25;
constexpr double skip_seconds = 0.5;    // the song's own start is allowed to rise

// The one place the player is used: `frames` frames of the module played
// from its start.
std::vector<int16_t> render(const std::vector<uint8_t>& module, long frames, const char* emulator) {
  OplChip chip;
  std::vector<int16_t> out(2 * static_cast<std::size_t>(frames));
  if (!attach_adplug_emulator(chip, emulator, rate)) return {};
  HscPlayer player{.chip = &chip, .module_size = module.size()};
  hsc_player_call(player, player_function::start_song, PlayerInputs{.module = module.data()});
  TickClock clock = make_tick_clock(rate);
  render_music(player, clock, out.data(), static_cast<int>(frames));
  return out;
}

// The module with every note of the other channels taken out: instrument
// changes and effects stay, so timing and patches are the same.
std::vector<uint8_t> solo(std::vector<uint8_t> module, int keep) {
  const int patterns = static_cast<int>((module.size() - hsc::module_size(0)) / hsc::pattern_size);
  for (int p = 0; p < patterns; ++p)
    for (int r = 0; r < hsc::rows; ++r)
      for (int c = 0; c < channels; ++c) {
        uint8_t& note = module[hsc::cell_at(p, r, c)];
        if (c != keep && !(note & hsc::instrument_change)) note = hsc::no_note;
      }
  return module;
}

ChannelFlags channel_list(const char* text) {
  ChannelFlags flags{};
  for (const char* s = text; *s; ++s)
    if (*s >= '0' && *s < '0' + channels) flags[*s - '0'] = true;
  return flags;
}

double seconds(long frame) { return double(frame) / rate; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const PlayedRow& row_at(const std::vector<PlayedRow>& rows, long frame) {
  std::size_t i = 0;
  while (i + 1 < rows.size() && frame_of_tick(rows[i + 1].tick, rate) <= frame) ++i;
  return rows[i];
}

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

int main(int argc, char** argv) {
  const char* path = nullptr;
  const char* emulator = "nuked";
  ChannelFlags drums = channel_list("012");
  int lead = 7;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--drums") && i + 1 < argc)
      drums = channel_list(argv[++i]);
    else if (!std::strcmp(argv[i], "--lead") && i + 1 < argc && argv[i + 1][0] >= '0' &&
             argv[i + 1][0] < '0' + channels && !argv[i + 1][1])
      lead = argv[++i][0] - '0';
    else if (!std::strcmp(argv[i], "--emulator") && i + 1 < argc)
      emulator = argv[++i];
    else if (argv[i][0] != '-' && !path)
      path = argv[i];
    else {
      std::fprintf(stderr, "usage: song_report [MODULE.hsc] [--drums 0,1,2] [--lead 7] [--emulator NAME]\n");
      return 2;
    }
  }
  std::vector<uint8_t> module(song_module, song_module + song_module_size);
  if (path) {
    std::ifstream in(path, std::ios::binary);
    module.clear();
    if (in) module.assign(std::istreambuf_iterator<char>(in), {});
    if (module.size() < hsc::module_size(1)) {
      std::fprintf(stderr, "song_report: cannot read a module from %s\n", path);
      return 1;
    }
  }
  if (OplChip probe; !attach_adplug_emulator(probe, emulator, rate)) {
    std::fprintf(stderr, "song_report: no emulator '%s'\n", emulator);
    return 2;
  }

  const std::vector<PlayedRow> rows = played_rows(module, 1);
  std::size_t landing = 0;
  while (landing < rows.size() && rows[landing].pass == 0) ++landing;
  if (landing == rows.size()) {
    std::fprintf(stderr, "song_report: the order list never comes back to position 0\n");
    return 1;
  }
  const long pass_frames = frame_of_tick(rows[landing].tick, rate);
  const long frames = frame_of_tick(rows.back().tick + rows.back().ticks, rate);

  // The mix and each channel alone, a few at a time. The "ken" core keeps
  // its state in globals, so it renders one at a time.
  std::vector<std::vector<int16_t>> renders(channels + 1);  // channels alone, then the mix
  {
    std::atomic<int> next{0};
    auto work = [&] {
      for (int job; (job = next++) <= channels;)
        renders[job] = render(job == channels ? module : solo(module, job), frames, emulator);
    };
    const int threads = std::strcmp(emulator, "ken") ? 4 : 1;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(work);
    for (auto& w : workers) w.join();
  }
  const std::vector<int16_t>& mix = renders[channels];
  const std::vector<std::vector<int16_t>> alone(renders.begin(), renders.begin() + channels);
  std::printf("%s: one pass %.1f s (%ld ticks), the loop lands on position %d\n\n", path ? path : "the song",
              seconds(pass_frames), rows[landing].tick, rows[landing].position);

  // A voice is audible on a row when, alone, it comes within 30 dB of the mix.
  std::vector<ChannelFlags> audible(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const long begin = frame_of_tick(rows[i].tick, rate), end = frame_of_tick(rows[i].tick + rows[i].ticks, rate);
    const double whole = mean_square(mix, begin, end);
    for (int c = 0; c < channels; ++c)
      audible[i][c] = decibels(mean_square(alone[c], begin, end) / whole) > audible_db;
  }
  ChannelFlags pitched{};
  for (int c = 0; c < channels; ++c) pitched[c] = !drums[c];
  print_clashes(rows, find_clashes(rows, pitched, beat_ticks, &audible));

  // Shares and levels over the pass.
  std::array<double, channels> power{};
  double total = 0, loudest = 0;
  for (int c = 0; c < channels; ++c) {
    power[c] = mean_square(alone[c], 0, pass_frames);
    total += power[c];
    loudest = std::max(loudest, power[c]);
  }
  const double average = mean_square(mix, 0, pass_frames);
  std::printf("Channels, each rendered alone, over one pass:\n");
  std::printf("  ch  share  level       under the loudest\n");
  for (int c = 0; c < channels; ++c)
    std::printf("  %d   %4.1f%%  %6.1f dBFS  %6.1f dB%s\n", c, 100 * power[c] / total, dbfs(power[c]),
                decibels(power[c] / loudest), drums[c] ? "  (drum)" : "");
  int peak = 0;
  for (int16_t v : mix) peak = std::max(peak, std::abs(int(v)));
  std::printf("  mix       %6.1f dBFS, peak %.3f of full scale\n\n", dbfs(average), peak / full_scale);

  // Drum hits: the mix just after a hit against the rest of the mix there,
  // and the drum alone against the lead alone. Medians, so that ghost notes
  // and rolls do not hide what the main hits do.
  const long hit = static_cast<long>(hit_seconds * rate);
  std::printf("Drum hits over one pass (first %.0f ms of each; medians):\n", hit_seconds * 1000);
  for (int c = 0; c < channels; ++c) {
    if (!drums[c]) continue;
    std::vector<double> level, lift, over_lead;
    for (std::size_t i = 0; i < landing; ++i) {
      if (!rows[i].attack[c]) continue;
      const long at = frame_of_tick(rows[i].tick, rate);
      const double own = mean_square(alone[c], at, at + hit);
      level.push_back(dbfs(own));
      lift.push_back(decibels((mean_square(mix, at, at + hit) + 1) / (mean_square_without(mix, alone[c], at, at + hit) + 1)));
      const double lead_power = mean_square(alone[lead], at, at + hit);
      if (dbfs(lead_power) > -60) over_lead.push_back(decibels(own / lead_power));
    }
    if (level.empty()) {
      std::printf("  ch %d: no hits\n", c);
      continue;
    }
    std::printf("  ch %d: %3zu hits at %5.1f dBFS, lift the mix %4.1f dB", c, level.size(), median(level), median(lift));
    if (!over_lead.empty())
      std::printf(", stand %+5.1f dB over the lead (ch %d, %zu hits)", median(over_lead), lead, over_lead.size());
    std::printf("\n");
  }

  std::printf("\nOrder positions against the pass's average level (%.1f dBFS):\n ", dbfs(average));
  for (std::size_t i = 0; i < landing;) {
    std::size_t j = i;
    while (j < landing && rows[j].position == rows[i].position) ++j;
    const long end = j < rows.size() ? frame_of_tick(rows[j].tick, rate) : frames;
    std::printf(" %d:%+.1f", rows[i].position,
                decibels(mean_square(mix, frame_of_tick(rows[i].tick, rate), end) / average));
    i = j;
  }
  std::printf(" dB\n\n");

  const Window q = quietest_window(mix, static_cast<long>(skip_seconds * rate), frames,
                                   static_cast<long>(window_seconds * rate), rate / 100);
  const PlayedRow& there = row_at(rows, q.begin);
  std::printf("Quietest quarter second after the first %.1f s, across the loop: at %.2f s (position %d, pattern %d, "
              "row %d), %.1f dB under the average\n",
              skip_seconds, seconds(q.begin), there.position, there.pattern, there.row,
              -decibels(q.mean_square / average));
  return 0;
}
