#pragma once
// The terminal front end: the fire drawn with half-block characters in the
// colours the terminal has, keys read raw from the terminal.
#include <string>

#include "app/options.h"
#include "terminal_draw/terminal_caps.h"

// True when standard input and standard output are both terminals.
bool stdio_is_terminal();

// The words of the one-line refusal on a terminal that cannot move the
// cursor: "TERM is 'dumb'" or "TERM is not set".
std::string describe_term(const TerminalEnvironment& environment);

// Runs the intro in the terminal; `notice` (when not empty) is printed
// first as one line. On a dumb terminal (TERM=dumb or unset) prints one
// line instead and returns 1 before anything is drawn. Returns the
// process's exit code: 130 after Ctrl+C.
int run_terminal(const Options& options, const std::string& notice);
