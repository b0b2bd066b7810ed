// The terminal front end reads raw key bytes and waits on them with
// poll(); the Windows console has neither, so on Windows it is refused in
// one line and the window or --headless is the way to run.
#include <cstdio>

#include "host/message_text.h"
#include "terminal/terminal.h"

bool stdio_is_terminal() { return false; }

std::string describe_term(const TerminalEnvironment& environment) {
  if (environment.term.empty()) return "TERM is not set";
  return "TERM is " + in_quotes(environment.term);
}

int run_terminal(const Options&, const std::string&) {
  std::fprintf(stderr, "fireintro: drawing in the terminal is not available on Windows; run it in a window, or with --headless\n");
  return 1;
}
