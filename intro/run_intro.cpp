#include <memory>

#include "endscreen/endscreen.h"
#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"

namespace {
void enter(const PhaseEntered& entered, IntroPhase phase) {
  if (entered) entered(phase);
}
}  // namespace

int run_intro(Pc& pc, IntroState& intro, const PhaseEntered& entered) {
  set_video_mode(pc.vga, vga::mode_13h);
  place_sparks(intro, pc.rand_state);  // the run's first 30 draws
  build_palette(intro.pal);
  set_palette(pc.vga, intro.pal);
  music_start(intro, pc);

  enter(entered, IntroPhase::fire);
  fire_frame(intro, pc);  // at least one frame: the key test comes after it
  show_frame(pc);
  return run_intro_after_fire_frame(pc, intro, entered);
}

int run_intro_after_fire_frame(Pc& pc, IntroState& intro, const PhaseEntered& entered) {
  while (!key_pressed(pc.keyboard)) {
    fire_frame(intro, pc);
    show_frame(pc);
  }
  read_key(pc.keyboard);  // its value does not matter; later keys stay queued

  enter(entered, IntroPhase::zoom);
  exit_zoom(intro, pc, intro.fire);
  music_stop(intro, pc);

  enter(entered, IntroPhase::end_screen);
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
