#pragma once
// The CRT look as GLSL ES 3.00 shaders, for OpenGL ES 3 and WebGL2 alike:
// the same steps as look/crt.cpp, with the numbers of look/crt_params.h.
//
// Two passes. The glow pass draws the picture's light blurred into a
// texture of the picture's size (RGBA8). The look pass draws the
// rectangle: `picture` and `glow` read by texelFetch, texel row 0 the
// picture's top row; uniforms `rect` (x, y from the top, width, height of
// the rectangle on the target), `target_height` (GL counts rows from the
// bottom), `line_rows` (scan lines a picture row is drawn on) and `curved`.
// Both draw one triangle over the viewport with no vertex data.
#include <string>

std::string crt_vertex_shader();
std::string crt_glow_shader();
std::string crt_look_shader();
