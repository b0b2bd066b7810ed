// The terminfo database through ncurses' low-level interface, alone in its
// file: <term.h> defines a macro for every capability's name (columns,
// lines, colors...).
#include "terminal_draw/terminal_caps.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

std::optional<int> terminfo_colours(const std::string& term) {
  if (term.empty()) return std::nullopt;
  // 1: the entry was found, even where setupterm then declines to drive the
  // terminal (a hard-copy one); as tput counts it. The entry is read into
  // the library's current terminal, which is let go again at once.
  int status = 0;
  const bool found = setupterm(term.c_str(), STDOUT_FILENO, &status) == OK || status == 1;
  TERMINAL* entry = cur_term;
  const int colours = found && entry ? tigetnum("colors") : -1;
  if (entry) del_curterm(entry);
  if (!found) return std::nullopt;
  return colours >= 0 ? colours : -1;  // -1: not in the entry; -2: cancelled in it
}
