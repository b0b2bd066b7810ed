// fireintro: the fire intro on a virtual PC, in a window, in a terminal or
// headless.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "main/arguments.h"
#include "headless/headless.h"
#include "host/message_text.h"
#include "terminal/terminal.h"
#include "window/window_sdl.h"

namespace {
// Text for standard output; a write error there (a full disk, a closed
// pipe) is reported as any other output's and fails the run.
int print_text(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "fireintro: %s\n", write_error("-", errno).c_str());
    return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // A file that may grow no more (a size limit, like a full disk) then fails
  // a write with an error we report, instead of killing the process.
#ifdef SIGXFSZ  // (Windows has none)
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  const std::vector<std::string> args = program_arguments(argc, argv);
  const ParseResult parsed = parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "fireintro: %s\nTry 'fireintro --help' for more information.\n", parsed.error.c_str());
    return 2;
  }
  Options options = *parsed.options;
  if (options.help) return print_text(usage_text());
  if (options.version) return print_text(version_text());
  if (options.end_screen == EndScreenOutput::automatic)
    options.end_screen = stdout_takes_ansi() ? EndScreenOutput::ansi : EndScreenOutput::none;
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
