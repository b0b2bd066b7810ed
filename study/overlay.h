#pragma once
// The study picture a front end presents: the intro's frame at twice its
// size (or the heat view of the whole fire buffer) at the top left, the
// panel of figures at the right, the magnifier under the frame.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "study/inspect.h"
#include "study/study.h"

namespace study_layout {
inline constexpr int width = 1024;  // 4:3
inline constexpr int height = 768;
inline constexpr int picture_zoom = 2;  // the 320x200 frame at 640x400
inline constexpr int picture_width = 320 * picture_zoom;
inline constexpr int picture_height = 200 * picture_zoom;
inline constexpr int heat_top = 25 * picture_zoom;  // buffer row 0 where the frame shows it
}  // namespace study_layout

enum class HeatView { off, grey, false_colour };

struct StudyView {
  HeatView heat = HeatView::off;
  int pointer_x = -1;  // in the study picture; -1: not over it
  int pointer_y = -1;
  uint64_t refresh = 0;  // display frames shown, for the end screen's blinking
  bool help = false;     // the keys' help over the picture
  bool going_to = false; // a frame number is being typed (G)
  uint64_t go_to = 0;    // the number so far
};

// The next heat view of the H key: off, grey, false colour, off.
HeatView next_heat_view(HeatView view);

// The fire buffer cell under the pointer, in either view; false if none.
bool pointed_cell(const StudySession& session, const StudyView& view, int& row, int& column);

// Draws the study picture, study_layout::width x height pixels 0x00RRGGBB.
void draw_study_picture(const StudySession& session, const StudyView& view, uint32_t* pixels);

// What a front end's study picture was last drawn from, so that the next
// refresh draws again only the rows whose contents may have changed.
struct StudyPictureMemory {
  std::unique_ptr<Vga> vga;  // as the frame area shows it; none: nothing drawn yet
  uint64_t refresh = 0;      // the display frame it was drawn at, for the blinking
  HeatView heat = HeatView::off;  // as shown: off on the end screen
  int mark_x = -1, mark_y = -1;   // the pointer's mark; -1: none
  int cell_row = -1, cell_column = -1;  // the magnifier's cell; -1: none
  int pointer_x = -2, pointer_y = -2;   // the pointer, as the magnifier last followed it
  bool help = false, going_to = false;  // as the view had them
  uint64_t go_to = 0;
  int entry = -1;                       // the palette entry marked
  uint64_t frame = 0;
  StudyPhase phase = StudyPhase::fire;
  std::array<Spark, spark_count> sparks{};
  FireBuffer fire_before, fire_after;
  std::array<uint8_t, 256 * 3> dac{};
  std::vector<std::string> lines;  // the panel's
};

// Brings `pixels`, as the last call with `memory` left them, to the picture
// draw_study_picture draws now, drawing only rows that may have changed;
// [first, end) holds every row drawn again (first == end: none).
void update_study_picture(StudyPictureMemory& memory, const StudySession& session, const StudyView& view,
                          uint32_t* pixels, int& first, int& end);

// The frame alone, as the plain run shows it: the picture's top left
// 640x400 at every second pixel, when neither the heat view nor the pointer
// covers it. For the tests and the page's comparisons.
void study_frame_pixels(const uint32_t* study_picture, uint32_t* frame_320x200);
