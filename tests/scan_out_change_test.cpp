// same_scan_out: a display may keep the picture it shows only when scanning
// out again would give the same pixels; any change that shows must count.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "tests/support/core.h"

namespace {
// Draws the whole picture with the scan-out that fits the mode, sized from the same state.
// Pictures of different sizes compare unequal as vectors, so a changed mode needs no special case.
std::vector<uint32_t> scanned(const Vga& vga, uint64_t frame) {
  std::vector<uint32_t> pixels(static_cast<size_t>(scan_out_width(vga)) * scan_out_height(vga));
  if (vga.mode == vga::mode_13h)
    scan_out_graphics_reference(vga, pixels.data());
  else
    scan_out_text(vga, pixels.data(), frame, true);
  return pixels;
}

// The end screen as the intro leaves it, and a fire frame.
std::unique_ptr<Vga> end_screen() {
  auto pc = std::make_unique<Pc>();
  // Both keys are queued before the run, so nothing has to press them while run_intro is busy.
  push_key(pc->keyboard, key_word::enter);
  push_key(pc->keyboard, key_word::enter);
  run_intro(*pc);
  return std::make_unique<Vga>(pc->vga);
}

std::unique_ptr<Vga> fire_screen() {
  auto pc = std::make_unique<Pc>();
  auto shown = std::make_unique<Vga>();
  KeysAfterFrames keys{.key_after = {60, 60}};
  // The copy is taken in the callback at frame 60, because once run_intro returns the machine
  // holds the end screen. The callback must be in place before the run, and it refers to keys and
  // shown, which have to outlive it.
  keys.drive(*pc, [&](Pc& machine) {
    if (keys.frames == 60) *shown = machine.vga;
  });
  run_intro(*pc);
  return shown;
}

struct Change {
  std::string what;
  std::function<void(Vga&)> apply;
  uint64_t frame;  // the display frame of the changed picture; the first is at 0
  bool same;
};
}  // namespace

TEST(SameScanOut, SaysSameOnlyWhenThePicturesAreEqualAndNoticesEveryChangeThatShows) {
  const auto text = end_screen();
  const auto graphics = fire_screen();
  ASSERT_EQ(text->mode, vga::mode_03h);
  // Blinking characters would turn at frame 32, which could spoil the row that expects the same
  // picture there.
  ASSERT_FALSE(text->blink);
  ASSERT_EQ(graphics->mode, vga::mode_13h);
  const auto none = [](Vga&) {};
  // Cell 200 is row 2, column 40. The cursor's phase is the frame divided by 16: 15 is still in
  // phase 0, 16 is in the hidden phase 1, and 32 is in phase 2, which looks like 0.
  const Change text_changes[] = {
      {"nothing, a frame later", none, 1, true},
      {"nothing, within the cursor's phase", none, 15, true},
      {"nothing, the cursor's phase turned", none, 16, false},
      {"nothing, the cursor's phase back again", none, 32, true},
      {"a character", [](Vga& v) { v.text_buffer[2 * 200] ^= 1; }, 0, false},
      {"an attribute", [](Vga& v) { v.text_buffer[2 * 200 + 1] ^= 0x10; }, 0, false},
      {"a glyph row of a character shown", [](Vga& v) { v.glyphs[v.text_buffer[2 * 200] * 16 + 5] ^= 0x80; }, 0,
       false},
      {"a text colour", [](Vga& v) { v.text_colours[4 * 3] ^= 1; }, 0, false},
      {"the cursor's place", [](Vga& v) { v.cursor_column = 1; }, 0, false},
      {"blinking switched on", [](Vga& v) { v.blink = true; }, 0, false},
      {"the mode", [](Vga& v) { v.mode = vga::mode_13h; }, 0, false},
  };
  // Graphics mode has no cursor or blinking, so the frame number alone changes nothing. The DAC
  // row looks up the entry through a pixel on the screen, since changing an unused entry would not
  // show.
  const Change graphics_changes[] = {
      {"nothing, frames later", none, 16, true},
      {"a pixel", [](Vga& v) { v.frame_buffer[320 * 100 + 160] ^= 1; }, 0, false},
      {"a DAC entry in use", [](Vga& v) { v.dac[v.frame_buffer[320 * 170 + 160] * 3] ^= 1; }, 0, false},
      {"the mode", [](Vga& v) { v.mode = vga::mode_03h; }, 0, false},
  };
  // The two arrays differ in length; copying them into vectors gives both pairs one type, as the
  // loop's list requires.
  for (const auto& [shown, changes] : {std::pair{text.get(), std::vector<Change>(std::begin(text_changes),
                                                                                    std::end(text_changes))},
                                       std::pair{graphics.get(), std::vector<Change>(std::begin(graphics_changes),
                                                                                        std::end(graphics_changes))}}) {
    const std::vector<uint32_t> shown_pixels = scanned(*shown, 0);
    for (const Change& change : changes) {
      // A fresh copy for each row keeps the changes from adding up.
      auto next = std::make_unique<Vga>(*shown);
      change.apply(*next);
      const bool same = same_scan_out(*next, change.frame, *shown, 0, true);
      EXPECT_EQ(same, change.same) << change.what;
      // The real pixels are held against the same expectation, so a wrong row in the table fails
      // too.
      EXPECT_EQ(scanned(*next, change.frame) == shown_pixels, change.same) << change.what;
    }
  }
}

TEST(SameScanOut, BlinkingCharactersTurnEvery32FramesAndAHiddenCursorNever) {
  auto shown = end_screen();
  shown->blink = true;
  shown->text_buffer[2 * 300 + 1] |= 0x80;  // a blinking character
  auto next = std::make_unique<Vga>(*shown);
  EXPECT_FALSE(same_scan_out(*next, 32, *shown, 0, false));
  EXPECT_TRUE(same_scan_out(*next, 64, *shown, 0, false));
  // Blink is cleared in both states, since a difference in it would itself count as a change.
  // Frame 16 would turn a drawn cursor, but the last argument leaves it out.
  shown->blink = next->blink = false;
  EXPECT_TRUE(same_scan_out(*next, 16, *shown, 0, false)) << "no cursor drawn, nothing blinks";
}
