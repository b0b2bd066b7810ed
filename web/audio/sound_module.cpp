// The web page's sound card in one WebAssembly module: the virtual PC's
// AdLib chip with DBOPL behind it, our HSC player, and the player's timer
// tick counted off the samples the page's audio worklet asks for, as the
// native sound does. The intro's music calls reach it as plain C calls, so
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
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "state/shared_state.h"
#include "music/music_control.h"
#include "pc/hsc_player.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"
#include "sound/sample_clock.h"
#include "sound/volume.h"
#include "web/audio/dbopl_emulator.h"

namespace {
// An audio worklet renders 128 frames a call; this leaves room for hosts
// with larger quanta and for tests that render in bigger steps.
constexpr int max_frames = 4096;
constexpr int lowest_rate = 3000;  // the Web Audio API's range of rates
constexpr int highest_rate = 768000;

enum class MusicState : int { off = 0, playing = 1, fading = 2, stopped = 3 };

struct WebSoundCard {
  OplChip chip;
  HscPlayer player;
  TickClock clock;
  IntroState state;  // music_on and song, as music_start leaves them
  Pc pc;              // music control reaches the player through pc.music_player
  std::function<void(int frames_done)> tick;
  int volume = 100;
  uint64_t samples = 0;        // frames rendered since sound_init
  std::vector<uint32_t> log;   // sample, reg << 8 | value
  std::array<int16_t, 2 * max_frames> out{};
};

std::unique_ptr<WebSoundCard> card;

// Moves the chip's new writes into the log, stamped with `sample`.
void keep_writes(WebSoundCard& c, uint64_t sample) {
  if (!c.chip.recording) return;
  for (const OplWrite& w : c.chip.log) {
    c.log.push_back(static_cast<uint32_t>(sample));
    c.log.push_back(static_cast<uint32_t>(w.reg) << 8 | w.value);
  }
  c.chip.log.clear();
}
}  // namespace

extern "C" {

int sound_init(int sample_rate, int with_card) {
  if (sample_rate < lowest_rate || sample_rate > highest_rate) return 0;
  card = std::make_unique<WebSoundCard>();
  WebSoundCard& c = *card;
  if (with_card) {
    opl_attach_emulator(c.chip, make_dbopl_emulator(sample_rate), sample_rate);
    c.player.chip = &c.chip;
  }
  c.player.module_size = song_module_size;
  c.clock = make_tick_clock(sample_rate);
  c.pc.music_player = [&c](int function, const PlayerInputs& inputs) {
    const PlayerAnswer answer = hsc_player_call(c.player, function, inputs);
    keep_writes(c, c.samples);
    return answer;
  };
  c.tick = [&c](int frames_done) {
    hsc_timer_tick(c.player);
    keep_writes(c, c.samples + static_cast<uint64_t>(frames_done));
  };
  return max_frames;
}

int sound_start() {
  if (!card) return 0;
  music_start(card->state, card->pc);
  return card->state.music_on;
}

void sound_fade() {
  if (card) music_fade(card->state, card->pc);
}

void sound_stop() {
  if (card) music_stop(card->state, card->pc);
}

void sound_volume(int percent) {
  if (card) card->volume = std::clamp(percent, 0, 100);
}

const int16_t* sound_render(int frames) {
  if (!card) return nullptr;
  WebSoundCard& c = *card;
  frames = std::clamp(frames, 0, max_frames);
  render_music(c.player, c.clock, c.out.data(), frames, &c.tick);
  apply_volume(c.out.data(), 2 * frames, c.volume);
  c.samples += static_cast<uint64_t>(frames);
  return c.out.data();
}

int sound_state() {
  if (!card || !card->state.music_on) return static_cast<int>(MusicState::off);
  const HscPlayer& p = card->player;
  if (!p.handler_installed) return static_cast<int>(MusicState::stopped);
  return static_cast<int>(p.fading ? MusicState::fading : MusicState::playing);
}

int sound_position() { return sound_state() == static_cast<int>(MusicState::off) ? -1 : card->player.position; }

void sound_log(int on) {
  if (!card) return;
  card->chip.recording = on != 0;
  card->chip.log.clear();
  card->log.clear();
}

int sound_log_count() { return card ? static_cast<int>(card->log.size() / 2) : 0; }

const uint32_t* sound_log_data() { return card ? card->log.data() : nullptr; }

}  // extern "C"
