// Any bytes as a song module: the player reads only within them, whatever
// their pattern numbers, jumps and effects, and leaves the chip silent
// when stopped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/hsc_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that any read beyond it is caught.
  std::vector<uint8_t> module(data, data + size);
  OplChip chip = make_recording_chip();
  HscPlayer player{.module_size = module.size()};
  hsc_player_call(player, &chip, player_function::detect_card, PlayerInputs{});
  hsc_player_call(player, &chip, player_function::start_song, PlayerInputs{.module = module.data()});
  for (int tick = 0; tick < 3000; ++tick) {
    if (tick == 2000) hsc_player_call(player, &chip, player_function::fade_out, PlayerInputs{});
    hsc_timer_tick(player, &chip);
    chip.log.clear();
  }
  hsc_player_call(player, &chip, player_function::stop_song, PlayerInputs{});
  for (int c = 0; c < opl::channels; ++c)
    if (chip.regs[opl::ch_reg(opl::ch_key_block, c)] & opl::key_on) std::abort();
  return 0;
}
