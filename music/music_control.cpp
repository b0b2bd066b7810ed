/*
 * Starts, fades and stops the song; music_start probes for a card before anything else, because
 * the music_on flag it sets decides whether later calls reach the player at all.
 */
#include "music/music_control.h"

void music_start(IntroState& intro, Pc& pc) {
  const PlayerAnswer card = pc.music_player(player_function::detect_card, PlayerInputs{.port = 0});
  if (!card.found) {
    intro.music_on = 0;
    return;
  }
  intro.music_on = 1;
  intro.song = song_module;
  pc.music_player(player_function::start_song, PlayerInputs{.module = intro.song, .poll = 0, .chain = 0});
}

void music_fade(const IntroState& intro, Pc& pc) {
  if (intro.music_on) pc.music_player(player_function::fade_out, PlayerInputs{});
}

void music_stop(const IntroState& intro, Pc& pc) {
  if (intro.music_on) pc.music_player(player_function::stop_song, PlayerInputs{});
}
