// Writes the numbers the page's JavaScript shares with the machine, as an ES
// module (machine_numbers.js), from the headers that define them, so the
// page never carries a copy of its own. Built for Node and run by the build:
//   node page_numbers.js >OUT.js
#include <cstdio>
#include <initializer_list>
#include <string>

#include "pc/keyboard_bios.h"
#include "pc/pc.h"
#include "pc/scanout.h"
#include "pc/vga.h"
#include "study/study.h"
#include "study_paint.h"

namespace {
// One property of an object literal. The name goes out bare, without quotes, so it has to be a
// valid JavaScript property name as it stands.
struct Named {
  const char* name;
  long value;
};

// Joins the entries into the text of a JavaScript object literal: {"a", 1} and {"b", 2} give "{ a:
// 1, b: 2, }". The comma after the last entry stays, as JavaScript allows it there.
std::string object(std::initializer_list<Named> entries) {
  std::string text = "{ ";
  for (const Named& entry : entries) text += std::string(entry.name) + ": " + std::to_string(entry.value) + ", ";
  return text + "}";
}

// A scoped enum does not turn into a long by itself, so each kind needs this cast to fit a Named
// entry.
constexpr long number_of(StudyControlKind kind) { return static_cast<long>(kind); }
}  // namespace

int main() {
  std::string text =
      "// The machine's numbers the page shares with the C++ core, written by the\n"
      "// build from its headers (web/core/page_numbers.cpp): never edit by hand.\n";
  // Adds one export to the text. The value is pasted in unescaped, so callers pass a finished
  // JavaScript expression: a number, an array or an object.
  auto line = [&text](const char* name, const std::string& value) {
    text += "export const " + std::string(name) + " = " + value + ";\n";
  };
  line("nominalFps", std::to_string(vga::refresh_rate));
  line("keyWord", object({{"enter", key_word::enter}, {"escape", key_word::escape}}));
  line("mode13h", std::to_string(vga::mode_13h));
  // Width first, then height, as a two-element array; textSize keeps the same order.
  line("graphicsSize", "[" + std::to_string(vga::screen_width) + ", " + std::to_string(vga::screen_height) + "]");
  line("textSize", "[" + std::to_string(vga::text_width) + ", " + std::to_string(vga::text_height) + "]");
  line("cursorToggleFrames", std::to_string(cursor_toggle_frames));
  line("blinkToggleFrames", std::to_string(blink_toggle_frames));
  line("playerFunction", object({{"startSong", player_function::start_song},
                                 {"pollTick", player_function::poll_tick},
                                 {"stopSong", player_function::stop_song},
                                 {"fadeOut", player_function::fade_out},
                                 {"detectCard", player_function::detect_card}}));
  // The page hands these numbers back as control kinds, and web_study casts them straight to
  // StudyControlKind. Renumbering the enum is followed by the next build, but a new kind reaches
  // the page only once it is listed here.
  line("studyControl", object({{"pause", number_of(StudyControlKind::pause)},
                               {"forward", number_of(StudyControlKind::forward)},
                               {"back", number_of(StudyControlKind::back)},
                               {"first", number_of(StudyControlKind::first)},
                               {"jump", number_of(StudyControlKind::jump)},
                               {"slower", number_of(StudyControlKind::slower)},
                               {"faster", number_of(StudyControlKind::faster)},
                               {"introKey", number_of(StudyControlKind::intro_key)},
                               {"redraw", number_of(StudyControlKind::redraw)},
                               {"leave", number_of(StudyControlKind::leave)},
                               {"takeBackKey", number_of(StudyControlKind::take_back_key)},
                               {"nextStamp", number_of(StudyControlKind::next_stamp)},
                               {"previousStamp", number_of(StudyControlKind::previous_stamp)},
                               {"nextSparkJump", number_of(StudyControlKind::next_spark_jump)},
                               {"previousSparkJump", number_of(StudyControlKind::previous_spark_jump)},
                               {"nextPhase", number_of(StudyControlKind::next_phase)},
                               {"previousPhase", number_of(StudyControlKind::previous_phase)},
                               {"paint", number_of(StudyControlKind::paint)},
                               {"exactRun", number_of(StudyControlKind::exact_run)},
                               {"stepSwitch", number_of(StudyControlKind::step_switch)}}));
  // The steps a switch leaves out, by their numbers (a step switch's value).
  std::string steps = "[";
  // A name's index in the array is its FireStep number, the same number as its bit in
  // web_study_steps_off. Names go between single quotes unescaped, so one with an apostrophe would
  // break the module.
  for (int step = 0; step < fire_step_count; ++step)
    steps += std::string(step ? ", " : "") + "'" + fire_step_name(static_cast<FireStep>(step)) + "'";
  line("fireSteps", steps + "]");
  // The factor the page packs a paint control with. Row 2, column 5, heat 7 is cell 645, sent as
  // 645 * 256 + 7 = 165127; web_study divides by the same factor to get cell and heat back.
  line("studyPaintHeats", std::to_string(study_paint_heats));
  line("studyPhase", object({{"fire", static_cast<long>(StudyPhase::fire)},
                             {"zoom", static_cast<long>(StudyPhase::zoom)},
                             {"endScreen", static_cast<long>(StudyPhase::end_screen)}}));
  line("studySlowestSlowdown", std::to_string(slowest_slowdown));
  // Node's stdout, written whole: a short write is an error the build sees.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // The message goes to stderr, since stdout is the module itself. The flush is checked too
    // because fwrite may only have filled the buffer, with the failure showing when it is emptied.
    std::perror("page_numbers");
    return 1;
  }
  return 0;
}
