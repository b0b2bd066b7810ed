#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal_draw/terminal_caps.h"

void read_terminal_system(TerminalEnvironment& e) {
  // A locale object of its own, so the process's locale (numbers, messages)
  // stays the "C" it starts with.
  if (locale_t own = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    e.codeset = ::nl_langinfo_l(CODESET, own);
    ::freelocale(own);
  }
  e.stdout_is_terminal = ::isatty(STDOUT_FILENO);
  winsize size{};
  if (e.stdout_is_terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) e.window_columns = size.ws_col;
}
