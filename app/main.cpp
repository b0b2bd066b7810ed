// fireintro: the fire intro on a virtual PC, in a window or headless.
#include <cstdio>
#include <string>
#include <vector>

#include "headless.h"
#include "options.h"
#include "window_sdl.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "fireintro: %s\n%s", parsed.error.c_str(), usage_text().c_str());
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  return options.headless ? run_headless(options) : run_window(options);
}
