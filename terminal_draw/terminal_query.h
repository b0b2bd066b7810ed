#pragma once
// Asking the terminal what it can draw: the questions, and its answers read
// out of the bytes it sends back.
#include <optional>
#include <string_view>
#include <utility>

// The questions, in one write: kitty's graphics query (a 1x1 image that
// is checked, not kept), the number of sixel colour registers and the
// largest sixel image (XTSMGRAPHICS), the window's and a cell's size in
// pixels (XTWINOPS 14 and 16); last the primary device attributes, which
// every terminal answers, so that its answer closes the others'.
inline constexpr std::string_view graphics_query =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[?1;1;0S"
    "\x1b[?2;1;0S"
    "\x1b[14t"
    "\x1b[16t"
    "\x1b[c";

// What the terminal said.
struct TerminalReplies {
  bool complete = false;       // the device attributes came: nothing more will
  bool sixel = false;          // they list 4, sixel graphics
  bool kitty = false;          // kitty's query was answered OK
  std::optional<int> colour_registers{};               // sixel colour registers
  std::optional<std::pair<int, int>> largest_sixel{};  // width, height in pixels
  std::optional<std::pair<int, int>> window_pixels{};  // width, height of the text area
  std::optional<std::pair<int, int>> cell_pixels{};    // width, height of a cell
  bool operator==(const TerminalReplies&) const = default;
};

// The replies in `bytes` (all read since the questions went out); anything
// else in them (keys typed meanwhile, garbage) is passed over.
TerminalReplies read_replies(std::string_view bytes);

// Whether `bytes`, from `at` (an ESC), begins a reply to one of the
// questions rather than a key: a CSI with '?' or '>' first (device
// attributes, XTSMGRAPHICS) or ending in 't' (XTWINOPS), or an APC or DCS
// string. Gives its length, up to the end of `bytes` when it is cut short.
std::optional<size_t> reply_length(std::string_view bytes, size_t at);

// Whether a reply reply_length found has its end: an APC or DCS string its
// ST (or BEL), a CSI its final byte.
bool reply_complete(std::string_view reply);
