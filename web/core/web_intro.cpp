// The web page's side of the virtual PC. The page calls the C functions
// below; the intro calls the page through three imports (web_library.js):
// page_frame_drawn hands each finished frame over and gives the browser its
// turn, page_next_key feeds the keyboard BIOS, page_music reaches the
// music player in the audio worklet.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>

#include "intro/intro.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"
#include "pc/scanout.h"

#include "canvas_order.h"

extern "C" {
// Imports, given by the page.
// Suspends the intro until the page wants the next frame (Asyncify).
void page_frame_drawn(uint32_t frame);
// The next key typed since the last frame, 0 when there is none.
uint32_t page_next_key();
// A player function number for the worklet's player.
void page_music(int function);
}

namespace {
// The machine of the current run; a new run is a fresh program start.
std::unique_ptr<Pc> machine;
// Frames drawn in this run, fire and zoom, counted from 1.
uint32_t frames_drawn = 0;
// Whether a sound card answers detection in this run.
bool card_present = false;
// The scan-out of the latest frame as RGBA bytes, large enough for text mode.
uint32_t rgba[vga::text_width * vga::text_height];

// The music player's entry point on this machine: the card is the worklet.
PlayerAnswer worklet_player(int function, const PlayerInputs&) {
  if (function == player_function::detect_card) return {.found = card_present, .port = adlib_index_port};
  page_music(function);
  return {};
}
}  // namespace

extern "C" {
// Prepares a fresh machine; `sound` says whether a card answers.
EMSCRIPTEN_KEEPALIVE void web_new_run(int sound) {
  machine = std::make_unique<Pc>();
  frames_drawn = 0;
  card_present = sound != 0;
  machine->music_player = worklet_player;
  machine->frame_drawn = [](Pc& pc) {
    ++frames_drawn;
    scan_out_graphics(pc.vga, rgba);
    to_canvas_order(rgba, vga::frame_buffer_size);
    page_frame_drawn(frames_drawn);
    while (const uint32_t key = page_next_key()) push_key(pc.keyboard, static_cast<uint16_t>(key));
  };
}

// The whole intro, to the end screen. It yields to the page after every frame.
EMSCRIPTEN_KEEPALIVE int web_run() { return run_intro(*machine); }

// The end screen as the display shows it in display frame `frame`.
EMSCRIPTEN_KEEPALIVE void web_scan_out_text(uint32_t frame, int cursor) {
  scan_out_text(machine->vga, rgba, frame, cursor != 0);
  to_canvas_order(rgba, vga::text_width * vga::text_height);
}

EMSCRIPTEN_KEEPALIVE const uint32_t* web_pixels() { return rgba; }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_frame_buffer() { return machine->vga.frame_buffer.data(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_dac() { return machine->vga.dac.data(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_text_buffer() { return machine->vga.text_buffer.data(); }
}
