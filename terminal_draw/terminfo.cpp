// The terminfo database through ncurses' low-level interface, alone in its
// file: <term.h> defines a macro for every capability's name (columns,
// lines, colors...).
#include "terminal_draw/terminal_caps.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace {
// Reads the entry named `term` into the library's current terminal, gives
// it to `read`, and lets it go again at once. False when there is no entry
// of that name; an entry found counts even where setupterm then declines
// to drive the terminal (status 1: a hard-copy one), as tput counts it.
template <typename Read>
bool read_entry(const std::string& term, Read read) {
  if (term.empty()) return false;
  int status = 0;
  const bool found = setupterm(term.c_str(), STDOUT_FILENO, &status) == OK || status == 1;
  TERMINAL* entry = cur_term;
  if (found && entry) read();
  if (entry) del_curterm(entry);
  return found;
}
}  // namespace

std::optional<int> terminfo_colours(const std::string& term) {
  int colours = -1;
  if (!read_entry(term, [&] { colours = tigetnum("colors"); })) return std::nullopt;
  return colours >= 0 ? colours : -1;  // -1: not in the entry; -2: cancelled in it
}

bool terminfo_repeats(const std::string& term) {
  bool repeats = false;
  read_entry(term, [&] {
    // Null when the entry has no "rep"; -1 when that is no string capability.
    const char* rep = tigetstr("rep");
    repeats = rep != nullptr && rep != reinterpret_cast<const char*>(-1);
  });
  return repeats;
}
