// The web page's sound card in one WebAssembly module: the native build's
// sound card (sound/sound_card.h) with DBOPL behind its chip, playing our
// HSC player with its timer tick counted off the samples the page's audio
// worklet asks for, exactly as the native sound does. The intro's music calls reach it as plain C calls, so
// the worklet instantiates it from its bytes with no glue code.
//
//   sound_init(rate, card)  a fresh card at `rate` samples a second (card 0:
//                           none, the intro's silent path); gives the most
//                           frames one sound_render call takes, 0 for a bad rate
//   sound_start()           music_start: detect the card, start the song;
//                           gives 1 when the card answered
//   sound_fade()            music_fade
//   sound_stop()            music_stop
//   sound_volume(percent)   0..100, as --volume
//   sound_render(frames)    the next `frames` stereo frames, interleaved
//                           signed 16-bit, in a buffer the module owns
//   sound_state()           0 off, 1 playing, 2 fading, 3 stopped
//   sound_position()        the song's order position, -1 while off
//   sound_log(on)           from now on keep every chip write, clearing
//                           what was kept
//   sound_log_count(), sound_log_data()   the writes kept: two 32-bit
//                           words each, the sample the write fell on
//                           (counted from sound_init) and reg << 8 | value
//   sound_place()           where to put a song's place (study/study.h's
//                           SongPlace, as the study module hands it over),
//                           sound_place_size() bytes of it
//   sound_seek(frames)      brings the card to that place, then plays the
//                           next `frames` picture frames' sound unheard
//   sound_samples()         the card's sample clock: frames rendered, or
//                           where a seek put it
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "intro_state/intro_state.h"
#include "music/music_control.h"
#include "pc/pc.h"
#include "sound/sound_card.h"
#include "study/study.h"
#include "web/audio/dbopl_emulator.h"

namespace {
// An audio worklet renders 128 frames a call; this leaves room for hosts
// with larger quanta and for tests that render in bigger steps.
constexpr int max_frames = 4096;
constexpr int lowest_rate = 3000;  // the Web Audio API's range of rates
constexpr int highest_rate = 768000;

enum class MusicState : int { off = 0, playing = 1, fading = 2, stopped = 3 };

// The card with the PC the music calls reach it through.
struct WebSound {
  std::unique_ptr<SoundCard> card;
  IntroState intro;  // music_on and song, as music_start leaves them
  Pc pc;             // music control reaches the card through pc.music_player
  std::vector<uint32_t> log;  // the card's writes as sound_log_data gives them
  std::array<int16_t, 2 * max_frames> out{};
};

SongPlace place;  // the place sound_seek goes to

std::unique_ptr<WebSound> sound;
}  // namespace

extern "C" {

int sound_init(int sample_rate, int with_card) {
  if (sample_rate < lowest_rate || sample_rate > highest_rate) return 0;
  sound = std::make_unique<WebSound>();
  WebSound& s = *sound;
  s.card = make_sound_card(with_card ? make_dbopl_emulator(sample_rate) : nullptr, sample_rate, song_module_size,
                           /*volume=*/100);
  SoundCard& card = *s.card;
  s.pc.music_player = [&card](int function, const PlayerInputs& inputs) {
    return call_sound_card(card, function, inputs);
  };
  return max_frames;
}

int sound_start() {
  if (!sound) return 0;
  music_start(sound->intro, sound->pc);
  return sound->intro.music_on;
}

void sound_fade() {
  if (sound) music_fade(sound->intro, sound->pc);
}

void sound_stop() {
  if (sound) music_stop(sound->intro, sound->pc);
}

void sound_volume(int percent) {
  if (sound) sound->card->volume = std::clamp(percent, 0, 100);
}

const int16_t* sound_render(int frames) {
  if (!sound) return nullptr;
  render_sound_card(*sound->card, sound->out.data(), std::clamp(frames, 0, max_frames));
  return sound->out.data();
}

int sound_state() {
  if (!sound || !sound->intro.music_on) return static_cast<int>(MusicState::off);
  const HscPlayer& p = sound->card->player;
  if (!p.handler_installed) return static_cast<int>(MusicState::stopped);
  return static_cast<int>(p.fading ? MusicState::fading : MusicState::playing);
}

int sound_position() { return sound_state() == static_cast<int>(MusicState::off) ? -1 : sound->card->player.position; }

void sound_log(int on) {
  if (sound) keep_card_writes(*sound->card, on != 0);
}

int sound_log_count() { return sound ? static_cast<int>(sound->card->writes.size()) : 0; }

// Two 32-bit words a write: the sample it came on, and reg << 8 | value.
const uint32_t* sound_log_data() {
  if (!sound) return nullptr;
  std::vector<uint32_t>& log = sound->log;
  log.clear();
  for (const SampledOplWrite& w : sound->card->writes) {
    log.push_back(static_cast<uint32_t>(w.sample));
    log.push_back(static_cast<uint32_t>(w.write.reg) << 8 | w.write.value);
  }
  return log.data();
}

double sound_samples() { return sound ? static_cast<double>(sound->card->samples) : 0; }

SongPlace* sound_place() { return &place; }
int sound_place_size() { return static_cast<int>(sizeof(SongPlace)); }

void sound_seek(int unheard_frames) {
  if (!sound) return;
  SoundCard& card = *sound->card;
  // The intro's song is on (or was stopped) at any frame after its start.
  sound->intro.music_on = card.present ? 1 : 0;
  sound->intro.song = card.present ? song_module : nullptr;
  seek_sound_card(card, place, static_cast<uint64_t>(std::max(unheard_frames, 0)));
}

}  // extern "C"
