// Study mode in the window: the study's picture, its keys and pointer,
// and the device's sound following the study's clock.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/signals.h"
#include "sound/sound_card.h"
#include "study/overlay.h"
#include "study/study.h"
#include "window/scale.h"
#include "window/window.h"

namespace {

// The study picture's point under a window point, or none outside it.
void point_at(const Window& w, int x, int y, StudyView& view) {
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  const PictureRect r = letterbox_rect(width, height);
  if (r.width <= 0 || r.height <= 0 || x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height) {
    view.pointer_x = view.pointer_y = -1;
    return;
  }
  view.pointer_x = (x - r.x) * study_layout::width / r.width;
  view.pointer_y = (y - r.y) * study_layout::height / r.height;
}

// The study controls' keys. Stepping repeats while a key is held.
bool study_control_for(const SDL_Keysym& key, bool repeat, StudyControlKind& kind) {
  const bool shift = key.mod & KMOD_SHIFT;
  switch (key.sym) {
    case SDLK_SPACE: kind = StudyControlKind::pause; return !repeat;
    case SDLK_RIGHT: case SDLK_PERIOD: kind = StudyControlKind::forward; return true;
    case SDLK_LEFT: case SDLK_COMMA: kind = StudyControlKind::back; return true;
    case SDLK_HOME: kind = StudyControlKind::first; return !repeat;
    case SDLK_LEFTBRACKET: kind = StudyControlKind::slower; return !repeat;
    case SDLK_RIGHTBRACKET: kind = StudyControlKind::faster; return !repeat;
    case SDLK_RETURN: case SDLK_KP_ENTER: kind = StudyControlKind::intro_key; return !repeat;
    case SDLK_ESCAPE: kind = StudyControlKind::leave; return !repeat;
    case SDLK_BACKSPACE: kind = StudyControlKind::take_back_key; return !repeat;
    case SDLK_m: kind = shift ? StudyControlKind::previous_stamp : StudyControlKind::next_stamp; return true;
    case SDLK_j: kind = shift ? StudyControlKind::previous_spark_jump : StudyControlKind::next_spark_jump; return true;
    case SDLK_p: kind = shift ? StudyControlKind::previous_phase : StudyControlKind::next_phase; return !repeat;
    case SDLK_x: kind = StudyControlKind::exact_run; return !repeat;
    default: return false;
  }
}

// G, then a frame number, then Enter: a jump there. Backspace takes a
// digit back, Esc gives up. True when the key was the entry's.
bool go_to_key(const SDL_Keysym& key, StudyView& view, std::vector<StudyControl>& controls) {
  if (!view.going_to) {
    if (key.sym != SDLK_g) return false;
    view.going_to = true;
    view.go_to = 0;
    return true;
  }
  constexpr uint64_t most = 1'000'000'000'000ull;  // far past any run anyone watches
  if (key.sym >= SDLK_0 && key.sym <= SDLK_9) {
    if (view.go_to < most) view.go_to = view.go_to * 10 + static_cast<uint64_t>(key.sym - SDLK_0);
  } else if (key.sym >= SDLK_KP_1 && key.sym <= SDLK_KP_0) {
    const uint64_t digit = key.sym == SDLK_KP_0 ? 0 : static_cast<uint64_t>(key.sym - SDLK_KP_1 + 1);
    if (view.go_to < most) view.go_to = view.go_to * 10 + digit;
  } else if (key.sym == SDLK_BACKSPACE) {
    view.go_to /= 10;
  } else if (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) {
    if (view.go_to > 0) controls.push_back({StudyControlKind::jump, view.go_to});
    view.going_to = false;
  } else if (key.sym == SDLK_ESCAPE) {
    view.going_to = false;
  }
  return true;
}

// The window's events in study mode: keys become controls, the pointer
// moves the magnifier, H changes the view, ? shows the keys.
// The experiment's hand: a held left button paints the pointed cells white
// hot, the right one clears them.
void paint_at_pointer(const StudySession* session, const StudyView& view, uint32_t buttons,
                      std::vector<StudyControl>& controls) {
  int row = 0, column = 0;
  if (!session || !(buttons & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK)) || !pointed_cell(*session, view, row, column)) return;
  controls.push_back({.kind = StudyControlKind::paint, .row = row, .column = column,
                      .value = (buttons & SDL_BUTTON_LMASK) ? 255 : 0});
}

void pump_study_events(Window& w, StudyView& view, const StudySession* session, std::vector<StudyControl>& controls) {
  bool redraw = false;
  pump_window_events(w, [&](const SDL_Event& event) {
    if (event.type == SDL_MOUSEMOTION) {
      point_at(w, event.motion.x, event.motion.y, view);
      paint_at_pointer(session, view, event.motion.state, controls);
      redraw = true;
    } else if (event.type == SDL_MOUSEBUTTONDOWN) {
      point_at(w, event.button.x, event.button.y, view);
      paint_at_pointer(session, view, SDL_BUTTON(event.button.button), controls);
      redraw = true;
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE) {
      view.pointer_x = view.pointer_y = -1;
      redraw = true;
    } else if (event.type == SDL_KEYDOWN) {
      StudyControlKind kind;
      const SDL_Keysym& key = event.key.keysym;
      if (go_to_key(key, view, controls)) {
        redraw = true;
      } else if (key.sym == SDLK_h) {
        if (!event.key.repeat) view.heat = next_heat_view(view.heat);
        redraw = true;
      } else if (key.sym == SDLK_QUESTION || (key.sym == SDLK_SLASH && (key.mod & KMOD_SHIFT))) {
        if (!event.key.repeat) view.help = !view.help;
        redraw = true;
      } else if (view.help && key.sym == SDLK_ESCAPE) {
        view.help = false;  // Esc closes the help before it leaves
        redraw = true;
      } else if (key.sym >= SDLK_1 && key.sym < SDLK_1 + fire_step_count && !(key.mod & (KMOD_ALT | KMOD_CTRL))) {
        if (!event.key.repeat) controls.push_back({.kind = StudyControlKind::step_switch, .value = key.sym - SDLK_1});
      } else if (study_control_for(key, event.key.repeat, kind)) {
        controls.push_back({kind});
      }
    }
  });
  if (redraw) controls.push_back({StudyControlKind::redraw});
}

// The device's card plays the song from where the study's machine has it
// at the frame shown, or stays silent: it plays only at the nominal speed.
void follow_study_clock(SdlAudio& audio, const StudySession& s) {
  if (!audio.device || !audio.card) return;
  const StudyMachine& m = *s.machine;
  if (!study_sound_plays(s.clock) || m.phase == StudyPhase::end_screen) {
    audio.pause(true);
    return;
  }
  uint64_t unheard = 0;
  const SongPlace place = song_place_before(m, s.keys, s.checkpoints, sound_warm_up_frames, unheard);
  SDL_LockAudioDevice(audio.device);
  seek_sound_card(*audio.card, place, unheard);
  SDL_UnlockAudioDevice(audio.device);
  audio.pause(false);
}

// While the sound plays on, the song's start reaches the card as the
// study's machine meets it, and its fade and end as the intro calls them.
void keep_sound_with_study(SdlAudio& audio, const StudySession& s) {
  if (!audio.device || !audio.card || !study_sound_plays(s.clock)) return;
  const HscPlayer& p = s.machine->player;
  SDL_LockAudioDevice(audio.device);
  HscPlayer& card = audio.card->player;
  const bool started = p.handler_installed && !card.handler_installed && !p.fading;
  if (p.fading && !card.fading && card.handler_installed) hsc_player_call(card, card_chip(*audio.card), player_function::fade_out, {});
  if (!p.handler_installed && card.handler_installed) hsc_player_call(card, card_chip(*audio.card), player_function::stop_song, {});
  SDL_UnlockAudioDevice(audio.device);
  if (started) follow_study_clock(audio, s);
}

}  // namespace

bool run_study_in_window(Window& w, Run& run) {
  StudyView view;
  StudyHost host;
  bool on_end_screen = false;
  uint64_t shown_frame = 0;
  StudyPictureMemory drawn;  // what w.pixels shows
  const StudySession* session = nullptr;  // the one shown, for the pointer's cell
  host.show = [&](const StudySession& s) {
    session = &s;
    if (w.texture_width != study_layout::width || w.texture_height != study_layout::height) {
      w.texture_width = study_layout::width;
      w.texture_height = study_layout::height;
      w.pixels.assign(static_cast<size_t>(w.texture_width) * w.texture_height, 0);
      drawn = StudyPictureMemory{};
    }
    if (w.audio) keep_sound_with_study(*w.audio, s);
    if (s.machine->frame != shown_frame) ++run.pacer.frames;  // for --stats: frames shown, not repaints
    shown_frame = s.machine->frame;
    const int64_t main_start = cpu_time_ns(CLOCK_THREAD_CPUTIME_ID);
    const int64_t process_start = cpu_time_ns(CLOCK_PROCESS_CPUTIME_ID);
    int first = 0, end = 0;
    update_study_picture(drawn, s, view, w.pixels.data(), first, end);
    if (w.repaint_asked.exchange(false)) {
      w.surface.repaint = true;
      send_picture(w);
    } else if (first < end) {
      send_picture(w, first, end);
    }
    ++view.refresh;
    ++w.cost.refreshes;
    w.cost.main_cpu_ns += cpu_time_ns(CLOCK_THREAD_CPUTIME_ID) - main_start;
    w.cost.process_cpu_ns += cpu_time_ns(CLOCK_PROCESS_CPUTIME_ID) - process_start;
    on_end_screen = s.machine->phase == StudyPhase::end_screen;
    if (on_end_screen) run.pc.vga = s.machine->pc.vga;
  };
  host.wait = [&](std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<StudyControl> controls;
    for (;;) {
      check_stop_signal();
      pump_study_events(w, view, session, controls);
      if (w.quit) throw PowerOff{};
      if (!controls.empty()) return controls;
      if (w.repaint_asked.exchange(false)) {
        w.surface.repaint = true;
        send_picture(w);
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) return controls;
      // Events wake the wait; a stop signal is seen within 10 ms.
      if (left < std::chrono::milliseconds(2))
        std::this_thread::sleep_for(left);
      else
        SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<int64_t>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(left).count() - 1, 10)));
    }
  };
  host.clock_changed = [&](const StudySession& s) {
    if (w.audio) follow_study_clock(*w.audio, s);
  };
  run_study(host, run.options.fps);
  pause_device_sound(run, true);
  return on_end_screen;
}