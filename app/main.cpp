// fireintro: the fire intro on a virtual PC, in a window, in a terminal or
// headless.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "app/options.h"
#include "terminal/terminal.h"
#include "window/window_sdl.h"

int main(int argc, char** argv) {
  // A file that may grow no more (a size limit, like a full disk) then fails
  // a write with an error we report, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "fireintro: %s\nTry 'fireintro --help' for more information.\n", parsed.error.c_str());
    return 2;
  }
  Options options = *parsed.options;
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version_text().c_str(), stdout);
    return 0;
  }
  if (options.end_screen == EndScreenOutput::automatic)
    options.end_screen = ::isatty(STDOUT_FILENO) ? EndScreenOutput::ansi : EndScreenOutput::none;
  if (options.headless) return run_headless(options);
  if (options.terminal) return run_terminal(options, "");
  std::string no_window;
  const int code = run_window(options, no_window);
  if (code != window_unavailable) return code;
  if (stdio_is_terminal()) return run_terminal(options, "no window (" + no_window + "); running in the terminal");
  std::fprintf(stderr, "fireintro: cannot open a window (%s) and there is no terminal to draw in; try --headless\n",
               no_window.c_str());
  return 1;
}
