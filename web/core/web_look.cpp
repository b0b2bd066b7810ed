// The monitor's look for the page, a module of its own that the page loads
// only when a look or a scaling of its own is chosen or saved: the CRT
// shaders' text (the very text the window compiles, for WebGL2), where a
// picture goes under a scaling, and the look's CPU path (the desktop's),
// for a browser without WebGL2 and for saved pictures and videos.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "canvas_order.h"
#include "look/crt_shader.h"
#include "look/look.h"
#include "look/paint.h"
#include "pc/vga.h"

namespace {
// The picture the page hands over, RGBA bytes, large enough for text mode.
uint32_t input[vga::text_width * vga::text_height];
}  // namespace

extern "C" {
EMSCRIPTEN_KEEPALIVE uint32_t* web_look_input() { return input; }

// 0 the vertex shader, 1 the glow pass, 2 the look.
EMSCRIPTEN_KEEPALIVE const char* web_crt_shader(int which) {
  static std::string text;
  text = which == 0 ? crt_vertex_shader() : which == 1 ? crt_glow_shader() : crt_look_shader();
  return text.c_str();
}

// Where a picture goes in a box under a scaling (0 sharp, 1 integer, 2
// nearest): x, y, width, height.
EMSCRIPTEN_KEEPALIVE const int* web_picture_rect(int scaling, int width, int height, int box_width, int box_height) {
  static int rect[4];
  const PictureRect r = picture_rect(static_cast<Scaling>(scaling), width, height, box_width, box_height);
  rect[0] = r.x;
  rect[1] = r.y;
  rect[2] = r.width;
  rect[3] = r.height;
  return rect;
}

// The input, width x height, in a look (0 plain, 1 crt, 2 crt-flat) and a
// scaling, as out_width x out_height RGBA bytes.
EMSCRIPTEN_KEEPALIVE const uint32_t* web_paint_look(int look, int scaling, int width, int height, int out_width,
                                                    int out_height) {
  static LookPainter painter;
  static std::vector<uint32_t> picture, out;
  painter.look = static_cast<Look>(look);
  painter.scaling = static_cast<Scaling>(scaling);
  picture.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < picture.size(); ++i) {  // canvas order to 0x00RRGGBB
    const uint32_t p = input[i];
    picture[i] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  out.resize(static_cast<size_t>(out_width) * out_height);
  paint_look(painter, picture.data(), width, height, {out.data(), out_width, out_height, out_width});
  to_canvas_order(out.data(), out_width * out_height);
  return out.data();
}
}
