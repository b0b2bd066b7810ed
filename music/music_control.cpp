#include "music/music_control.h"

void music_start(SharedState& s, Pc& pc) {
  const PlayerAnswer card = pc.music_player(player_function::detect_card, PlayerInputs{.port = 0});
  if (!card.found) {
    s.music_on = 0;
    return;
  }
  s.music_on = 1;
  s.song = song_module;
  pc.music_player(player_function::start_song, PlayerInputs{.module = s.song, .poll = 0, .chain = 0});
}

void music_fade(const SharedState& s, Pc& pc) {
  if (s.music_on) pc.music_player(player_function::fade_out, PlayerInputs{});
}

void music_stop(const SharedState& s, Pc& pc) {
  if (s.music_on) pc.music_player(player_function::stop_song, PlayerInputs{});
}
