/*
 * Computes the fire's colour ramp in memory and sends it to the VGA DAC.
 */
#include "fire/fire.h"

void build_palette(Palette& pal) {
  auto set = [&](int e, int r, int g, int b) {
    pal.rgb[e * 3 + 0] = static_cast<uint8_t>(r);
    pal.rgb[e * 3 + 1] = static_cast<uint8_t>(g);
    pal.rgb[e * 3 + 2] = static_cast<uint8_t>(b);
  };
  for (int e = 1; e <= 63; ++e) set(e, e, 0, 0);          // black to red
  for (int e = 64; e <= 127; ++e) set(e, 63, e - 64, 0);  // red to yellow
  // Halving spreads 64 levels over 128 entries: blue is 63 - 127/2 = 0 at 128 and 63 at 255.
  for (int e = 128; e <= 255; ++e) set(e, 63, 63, 63 - (255 - e) / 2);  // yellow to white
}

void set_palette(Vga& vga, const Palette& pal) {
  port_out(vga, vga::dac_write_index_port, 0);
  for (uint8_t component : pal.rgb) port_out(vga, vga::dac_data_port, component);
}
