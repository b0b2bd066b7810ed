#include <memory>

#include "endscreen/endscreen.h"
#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"

int run_intro(Pc& pc, IntroState& intro) {
  set_video_mode(pc.vga, vga::mode_13h);
  place_sparks(intro, pc.rand_state);  // the run's first 30 draws
  build_palette(intro.pal);
  set_palette(pc.vga, intro.pal);
  music_start(intro, pc);

  // At least one frame, then the key test after every frame.
  do {
    fire_frame(intro, pc);
    show_frame(pc);
  } while (!key_pressed(pc.keyboard));
  read_key(pc.keyboard);  // its value does not matter; later keys stay queued

  exit_zoom(intro, pc, intro.fire);
  music_stop(intro, pc);

  set_video_mode(pc.vga, vga::mode_03h);
  set_blink(pc.vga, false);
  write_top_line(intro, pc.vga);
  end_screen(intro, pc);
  return 0;
}

int run_intro(Pc& pc) {
  auto state = std::make_unique<IntroState>();
  return run_intro(pc, *state);
}
