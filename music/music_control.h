#pragma once
// Starting, fading and stopping the song through the music player's entry
// point. Every call after music_start does nothing unless a card answered.
#include "intro_state/intro_state.h"
#include "pc/pc.h"

// The song module, 7,347 bytes of the program's own data.
extern const uint8_t* const song_module;
extern const std::size_t song_module_size;

void music_start(IntroState& intro, Pc& pc);
void music_fade(const IntroState& intro, Pc& pc);
void music_stop(const IntroState& intro, Pc& pc);
