// What drawing in a terminal costs, over 10 s of fire (700 frames at 70 a
// second) and the zoom after it, beside the straightforward cell stream
// (draw_fire_band_reference) run alongside on the same frames:
//  - bytes a second at 70 frames a second: cells at 160x50 in 24-bit and
//    256 colours (with and without REP, for terminals that have it), sixel
//    and kitty images at twice and three times 320x240;
//  - the encoding's time per frame, as a share of a frame's time (1/70 s)
//    and as a ratio to the straightforward cells'.
// Each figure is the fastest of three passes. An argument measures only
// the rows whose names hold it ("cells", "kitty").
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "terminal_draw/fire_band.h"
#include "terminal_draw/terminal_graphics.h"

namespace {
constexpr uint64_t fire_frames = 700;
constexpr double frames_a_second = 70;

struct Figures {
  double bytes_a_second;
  double seconds_a_frame;
};

// Each encoding gets every frame in turn and gives the bytes it writes.
using Encoding = std::function<size_t(const Vga&, const uint32_t* pixels)>;

Figures measure(const std::vector<Vga>& frames, const std::vector<std::vector<uint32_t>>& pixels,
                const std::function<Encoding()>& make) {
  double fastest = 1e30;
  size_t bytes = 0;
  for (int pass = 0; pass < 3; ++pass) {
    Encoding encode = make();
    bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames.size(); ++f) bytes += encode(frames[f], pixels[f].data());
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double n = static_cast<double>(frames.size());
  return {static_cast<double>(bytes) / n * frames_a_second, fastest / n};
}

Encoding cells(ColourDepth depth, bool reference, bool repeats = false) {
  auto shown = std::make_shared<TerminalPicture>();
  return [=](const Vga&, const uint32_t* pixels) {
    const TerminalAbilities terminal{.colours = depth, .repeats = repeats};
    return (reference ? draw_fire_band_reference : draw_fire_band)(*shown, pixels, 160, 50, terminal).size();
  };
}

Encoding graphics(GraphicsProtocol protocol, int scale) {
  auto encoder = std::make_shared<GraphicsEncoder>(protocol);
  return [=](const Vga& vga, const uint32_t*) {
    const PicturePlace place{scale, 320 * scale, 240 * scale, 0, 0, 0, 0};
    std::string out, error;
    encoder->encode(scale_picture(indexed_picture(vga), place.width, place.height), place, out, error);
    return out.size();
  };
}
}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : "";
  std::vector<Vga> frames;
  std::vector<std::vector<uint32_t>> pixels;
  auto pc = std::make_unique<Pc>();
  auto intro = std::make_unique<IntroState>();
  pc->frame_drawn = [&](Pc& machine) {
    frames.push_back(machine.vga);
    pixels.emplace_back(vga::frame_buffer_size);
    scan_out_graphics(machine.vga, pixels.back().data());
    if (frames.size() == fire_frames) push_key(machine.keyboard, key_word::enter);
  };
  run_intro(*pc, *intro);

  struct Row {
    const char* name;
    std::function<Encoding()> make;
  };
  const Row rows[] = {
      {"cells 160x50 24-bit, straightforward", [] { return cells(ColourDepth::truecolor, true); }},
      {"cells 160x50 24-bit", [] { return cells(ColourDepth::truecolor, false); }},
      {"cells 160x50 24-bit, REP", [] { return cells(ColourDepth::truecolor, false, true); }},
      {"cells 160x50 256 colours, straightforward", [] { return cells(ColourDepth::xterm256, true); }},
      {"cells 160x50 256 colours", [] { return cells(ColourDepth::xterm256, false); }},
      {"cells 160x50 256 colours, REP", [] { return cells(ColourDepth::xterm256, false, true); }},
      {"sixel 640x480", [] { return graphics(GraphicsProtocol::sixel, 2); }},
      {"sixel 960x720", [] { return graphics(GraphicsProtocol::sixel, 3); }},
      {"kitty 640x480", [] { return graphics(GraphicsProtocol::kitty, 2); }},
      {"kitty 960x720", [] { return graphics(GraphicsProtocol::kitty, 3); }},
  };
  std::printf("%zu frames (%llu of fire, then the zoom), at %.0f a second\n", frames.size(),
              static_cast<unsigned long long>(fire_frames), frames_a_second);
  std::printf("%-42s %12s %8s %12s %9s %8s\n", "", "MB/s", "ratio", "ms/frame", "of frame", "ratio");
  Figures baseline{};
  for (const Row& row : rows) {
    if (!std::strstr(row.name, only)) continue;
    const Figures f = measure(frames, pixels, row.make);
    if (baseline.bytes_a_second == 0) baseline = f;
    std::printf("%-42s %12.2f %8.2f %12.3f %8.1f%% %8.2f\n", row.name, f.bytes_a_second / 1e6,
                f.bytes_a_second / baseline.bytes_a_second, f.seconds_a_frame * 1e3,
                100 * f.seconds_a_frame * frames_a_second, f.seconds_a_frame / baseline.seconds_a_frame);
  }
  std::printf("ratios: to the straightforward 24-bit cell stream of the same frames\n");
}
