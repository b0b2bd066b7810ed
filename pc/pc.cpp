/*
 * Answers every function number with found false and port 0.
 */
#include "pc/pc.h"

PlayerAnswer no_sound_card(int, const PlayerInputs&) { return {}; }
