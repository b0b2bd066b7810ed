#include <memory>

#include "endscreen/end_screen.h"
#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"

int run_intro(Pc& pc, SharedState& s) {
  set_video_mode(pc.vga, vga::mode_13h);
  place_sparks(s, pc.rand_state);  // the run's first 30 draws
  build_palette(s.pal);
  set_palette(pc.vga, s.pal);
  music_start(s, pc);

  // At least one frame, then the key test after every frame.
  do {
    fire_frame(s, pc);
    show_frame(pc);
  } while (!key_pressed(pc.keyboard));
  read_key(pc.keyboard);  // its value does not matter; later keys stay queued

  exit_zoom(s, pc, s.fire);
  music_stop(s, pc);

  set_video_mode(pc.vga, vga::mode_03h);
  set_blink(pc.vga, false);
  // Exactly 80 bytes by count: the zero byte at column 13 is a character too.
  const char* top_line = messages[message_count];
  for (int i = 0; i < top_line_length; ++i) {
    write_text_byte(s, pc.vga, static_cast<uint8_t>(top_line[i]));
    write_text_byte(s, pc.vga, top_line_attribute);
  }
  end_screen(s, pc);
  return 0;
}

int run_intro(Pc& pc) {
  auto state = std::make_unique<SharedState>();
  return run_intro(pc, *state);
}
