/*
 * Recognises a terminal's answers among the bytes it sends and reads what they say. read_replies
 * walks a whole buffer, passes over strings and sequences it has no use for, and gives complete
 * CSI sequences to read_csi, which fills in the result. reply_length and reply_complete serve a
 * reader of keys instead: the first tells an answer from a key at one position, the second whether
 * that answer has fully arrived.
 */
#include "terminal_draw/terminal_query.h"

#include <charconv>
#include <string>
#include <vector>

namespace {
constexpr char escape = '\x1b';
constexpr int sixel_attribute = 4;  // in the device attributes' list
constexpr int colour_registers_item = 1, sixel_geometry_item = 2;  // XTSMGRAPHICS items
constexpr int window_pixels_report = 4, cell_pixels_report = 6;    // XTWINOPS replies to 14 and 16

bool final_byte(char b) { return b >= 0x40 && b <= 0x7E; }

// The numbers of a CSI's parameters, ';' between them; an empty one is 0.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> numbers;
  size_t start = 0;
  // The bound is inclusive so that an empty text, or one ending in ';', still yields a last 0:
  // "4;;7" gives 4, 0, 7. from_chars leaves n at 0 when it finds no number.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    int n = 0;
    std::from_chars(text.data() + start, text.data() + end, n);
    numbers.push_back(n);
    start = end + 1;
  }
  return numbers;
}

// The end of an APC or DCS string: just past its ST (ESC \) or BEL.
size_t string_end(std::string_view bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] == '\a') return i + 1;
    if (bytes[i] == escape && i + 1 < bytes.size() && bytes[i + 1] == '\\') return i + 2;
  }
  return bytes.size();
}

void read_csi(std::string_view body, char final, TerminalReplies& replies) {
  const char first = body.empty() ? '\0' : body[0];
  if (first == '?' && final == 'c') {
    replies.complete = true;
    const std::vector<int> attributes = parameters(body.substr(1));
    // The first attribute is the terminal's class, not a feature, so the search starts at the
    // second: "?62;4;22" means sixel through its 4.
    for (size_t i = 1; i < attributes.size(); ++i)
      if (attributes[i] == sixel_attribute) replies.sixel = true;
    return;
  }
  if (first == '?' && final == 'S') {
    // Item; status (0 success); value(s).
    const std::vector<int> p = parameters(body.substr(1));
    if (p.size() < 3 || p[1] != 0) return;
    if (p[0] == colour_registers_item) replies.colour_registers = p[2];
    if (p[0] == sixel_geometry_item && p.size() >= 4) replies.largest_sixel = std::pair{p[2], p[3]};
    return;
  }
  if (final == 't') {
    const std::vector<int> p = parameters(body);
    if (p.size() < 3 || p[1] <= 0 || p[2] <= 0) return;
    // XTWINOPS gives the height first and the pair holds the width first: "4;600;800" becomes
    // {800, 600}.
    if (p[0] == window_pixels_report) replies.window_pixels = std::pair{p[2], p[1]};
    if (p[0] == cell_pixels_report) replies.cell_pixels = std::pair{p[2], p[1]};
  }
}
}  // namespace

std::optional<size_t> reply_length(std::string_view bytes, size_t at) {
  if (at + 1 >= bytes.size() || bytes[at] != escape) return std::nullopt;
  const char kind = bytes[at + 1];
  if (kind == '_' || kind == 'P') return string_end(bytes, at + 2) - at;
  if (kind != '[') return std::nullopt;
  size_t end = at + 2;
  while (end < bytes.size() && !final_byte(bytes[end])) ++end;
  const bool private_reply = at + 2 < bytes.size() && (bytes[at + 2] == '?' || bytes[at + 2] == '>');
  // A CSI cut short counts as an answer only when '?' or '>' already marks it. Without that mark
  // it could as well be a key, since the 't' that would tell has not come.
  if (end == bytes.size()) return private_reply ? std::optional(end - at) : std::nullopt;
  if (private_reply || bytes[end] == 't') return end + 1 - at;
  return std::nullopt;
}

bool reply_complete(std::string_view reply) {
  // '[' itself lies in the range of final bytes, so without this test a bare ESC [ would pass for
  // complete.
  if (reply.size() < 3) return false;
  if (reply[1] == '_' || reply[1] == 'P') return reply.back() == '\a' || reply.ends_with("\x1b\\");
  return final_byte(reply.back()) && reply.size() > 2;
}

TerminalReplies read_replies(std::string_view bytes) {
  TerminalReplies replies;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != escape || i + 1 >= bytes.size()) continue;
    if (bytes[i + 1] == '_') {
      const size_t end = string_end(bytes, i + 2);
      // "Gi=31;OK" and the ST; an error says its code instead of OK.
      const std::string_view body = bytes.substr(i + 2, end - i - 2);
      if (body.starts_with("Gi=31;OK")) replies.kitty = true;
      // One short of the end, because the loop's ++i takes the last step.
      i = end - 1;
      continue;
    }
    if (bytes[i + 1] == 'P') {
      i = string_end(bytes, i + 2) - 1;
      continue;
    }
    if (bytes[i + 1] != '[') continue;
    size_t end = i + 2;
    while (end < bytes.size() && !final_byte(bytes[end])) ++end;
    if (end == bytes.size()) break;  // cut short: nothing more to read
    read_csi(bytes.substr(i + 2, end - i - 2), bytes[end], replies);
    i = end;
  }
  return replies;
}
