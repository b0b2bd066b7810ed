/*
 * Builds the GLSL text of the three shaders by joining strings. A header turns the shared
 * parameter list into constants, light_at adds the picture sampler and its decoding to linear
 * light, and a body supplies main. The order of joining matters, because each piece uses names
 * declared by the ones before it.
 */
#include "look/crt_shader.h"

#include <cstdio>
#include <string>

#include "look/crt_params.h"

namespace {
// A float as GLSL reads one: never without a point, which would make it an int.
std::string glsl_float(float value) {
  char text[32];
  // Nine significant digits are enough for a float to survive the trip through text, so the
  // constants match the CPU's.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string s = text;
  // 64 prints without a point and becomes 64.0; a value printed with an exponent is already a
  // float in GLSL.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string header() {
  std::string s = "#version 300 es\nprecision highp float;\nprecision highp int;\n";
#define FIREINTRO_CRT_GLSL(name, value, what) s += "const float " #name " = " + glsl_float(value) + ";\n";
  FIREINTRO_CRT_PARAMETERS(FIREINTRO_CRT_GLSL)
#undef FIREINTRO_CRT_GLSL
  s += "const int bloom_radius = " + std::to_string(crt::bloom_radius) + ";\n";
  s += "const float bloom_taps[" + std::to_string(2 * crt::bloom_radius + 1) + "] = float[](";
  for (int i = 0; i <= 2 * crt::bloom_radius; ++i) s += (i ? ", " : "") + glsl_float(crt::bloom_taps[i]);
  s += ");\nconst float bloom_tap_sum = " + glsl_float(crt::bloom_tap_sum) + ";\n";
  return s;
}

// Vertex ids 0, 1 and 2 give corners (0,0), (2,0) and (0,2), so clip positions (-1,-1), (3,-1) and
// (-1,3), which cover the whole viewport.
constexpr const char* vertex_body = R"(
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The picture's light at a texel, edge texels repeated outwards.
constexpr const char* light_at = R"(
uniform highp sampler2D picture;
vec3 light_at(ivec2 p) {
  p = clamp(p, ivec2(0), textureSize(picture, 0) - 1);
  return pow(texelFetch(picture, p, 0).rgb, vec3(gamma_in));
}
)";

// Blurs linear light, not the stored picture values. The taps sum to 64 in each direction, so
// dividing by 64 * 64 leaves an evenly coloured area unchanged.
constexpr const char* glow_body = R"(
out vec4 colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 sum = vec3(0.0);
  for (int j = -bloom_radius; j <= bloom_radius; ++j) {
    vec3 across = vec3(0.0);
    for (int i = -bloom_radius; i <= bloom_radius; ++i)
      across += bloom_taps[i + bloom_radius] * light_at(p + ivec2(i, j));
    sum += bloom_taps[j + bloom_radius] * across;
  }
  colour = vec4(clamp(sum / (bloom_tap_sum * bloom_tap_sum), 0.0, 1.0), 1.0);
}
)";

constexpr const char* look_body = R"(
uniform highp sampler2D glow;
uniform ivec4 rect;
uniform int target_height;
uniform int line_rows;
uniform bool curved;
out vec4 colour;

vec3 glow_at(ivec2 p) {
  return texelFetch(glow, clamp(p, ivec2(0), textureSize(glow, 0) - 1), 0).rgb;
}

vec3 beam(int line, float d, int x0, float t) {
  ivec2 size = textureSize(picture, 0);
  if (line < 0 || line >= size.y * line_rows) return vec3(0.0);
  int row = line / line_rows;
  vec3 a = light_at(ivec2(x0, row)), b = light_at(ivec2(x0 + 1, row));
  vec3 c = a + (b - a) * t;
  vec3 w = beam_width_dark + (beam_width_bright - beam_width_dark) * c;
  vec3 k = max(vec3(0.0), 1.0 - (d * d) / (w * w));
  return c * k * k;
}

void main() {
  int x = int(gl_FragCoord.x) - rect.x;
  int y = target_height - 1 - int(gl_FragCoord.y) - rect.y;
  vec2 uv = (vec2(x, y) + 0.5) / vec2(rect.zw);
  float edge = 1.0;
  if (curved) {
    vec2 c = uv * 2.0 - 1.0;
    uv = c * (1.0 + vec2(curvature_x, curvature_y) * c.yx * c.yx) * 0.5 + 0.5;
    vec2 d = (0.5 - abs(uv - 0.5)) * vec2(4.0 / 3.0, 1.0);
    vec2 q = max(corner_radius - d, 0.0);
    edge = clamp((corner_radius - length(q)) / corner_softness, 0.0, 1.0);
  }
  ivec2 size = textureSize(picture, 0);
  float sx = uv.x * float(size.x) - 0.5, fx = floor(sx);
  float t = clamp((sx - fx - 0.5) * horizontal_sharpness + 0.5, 0.0, 1.0);
  int x0 = int(fx);
  float sy = uv.y * float(size.y * line_rows), fy = floor(sy);
  int n = int(fy);
  float d0 = sy - fy - 0.5;
  int m = d0 < 0.0 ? n - 1 : n + 1;
  float d1 = sy - float(m) - 0.5;
  vec3 light = beam(n, d0, x0, t) + beam(m, d1, x0, t);
  int stripe = x - 3 * (x / 3);
  vec3 grille = mix(vec3(mask_dark), vec3(1.0), vec3(equal(ivec3(stripe), ivec3(0, 1, 2))));
  vec2 b = uv * vec2(size) - 0.5, bf = floor(b), bt = b - bf;
  ivec2 b0 = ivec2(bf);
  vec3 top = mix(glow_at(b0), glow_at(b0 + ivec2(1, 0)), bt.x);
  vec3 bottom = mix(glow_at(b0 + ivec2(0, 1)), glow_at(b0 + ivec2(1, 1)), bt.x);
  light = clamp((beam_gain * light * grille + bloom_strength * mix(top, bottom, bt.y)) * edge, 0.0, 1.0);
  colour = vec4(pow(light, vec3(1.0 / gamma_out)), 1.0);
}
)";
}  // namespace

std::string crt_vertex_shader() { return "#version 300 es\n" + std::string(vertex_body); }
std::string crt_glow_shader() { return header() + light_at + glow_body; }
std::string crt_look_shader() { return header() + light_at + look_body; }
