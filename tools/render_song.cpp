// render_song: plays the song through our player and an emulated chip into
// a WAV file, for listening and for checking levels with sox.
//   render_song OUT.wav [PASSES] [EMULATOR] [--fade]
// PASSES may be fractional; --fade starts the fade 4 seconds before the end
// and renders 2 seconds past the stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/wav_writer.h"
#include "music/music_control.h"
#include "pc/hsc_player.h"
#include "sound/opl_adplug.h"
#include "sound/tick_clock.h"

namespace {
// Ticks from the start to the first return to position 0.
long ticks_in_one_pass() {
  OplChip chip;
  HscPlayer player{.module_size = song_module_size};
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = song_module});
  long ticks = 0;
  bool left_start = false;
  for (;; ++ticks) {
    if (player.position != 0) left_start = true;
    const bool at_marker = song_module[hsc::order_offset + player.position] == hsc::order_end;
    if (left_start && (player.position == 0 || at_marker) && player.row == 0 && player.ticks_left == 1)
      return ticks;
    hsc_timer_tick(player, &chip);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_song OUT.wav [PASSES] [EMULATOR] [--fade]\n");
    return 2;
  }
  const double passes = argc > 2 ? std::atof(argv[2]) : 1.0;
  const char* emulator = argc > 3 ? argv[3] : "nuked";
  const bool fade = argc > 4 && std::strcmp(argv[4], "--fade") == 0;
  const int rate = opl_native_rate;

  OplChip chip;
  if (!attach_adplug_emulator(chip, emulator, rate)) {
    std::fprintf(stderr, "render_song: no emulator '%s'\n", emulator);
    return 2;
  }
  HscPlayer player{.module_size = song_module_size};
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = song_module});
  TickClock clock = make_tick_clock(rate);

  const long pass_ticks = ticks_in_one_pass();
  const double seconds = passes * pass_ticks * static_cast<double>(TickClock::divisor) / TickClock::pit_hz;
  long frames = static_cast<long>(seconds * rate);
  std::vector<int16_t> out(2 * static_cast<std::size_t>(frames + (fade ? 2 * rate : 0)));
  if (fade) {
    const long fade_at = frames - 4L * rate;
    render_music(player, &chip, clock, out.data(), static_cast<int>(fade_at));
    hsc_player_call(player, &chip, player_function::fade_out, {});
    render_music(player, &chip, clock, out.data() + 2 * fade_at, static_cast<int>(frames - fade_at));
    hsc_player_call(player, &chip, player_function::stop_song, {});
    render_music(player, &chip, clock, out.data() + 2 * frames, 2 * rate);
    frames += 2 * rate;
  } else {
    render_music(player, &chip, clock, out.data(), static_cast<int>(frames));
  }

  WavWriter wav;
  std::string error;
  if (!open_wav(wav, argv[1], rate, error) || !write_wav(wav, out.data(), static_cast<int>(frames), error) ||
      !close_wav(wav, error)) {
    abandon_wav(wav);
    std::fprintf(stderr, "render_song: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %.1f s, one pass %ld ticks\n", argv[1], frames / double(rate), pass_ticks);
  return 0;
}
