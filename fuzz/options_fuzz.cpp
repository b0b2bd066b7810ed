// Any command line: the parser either refuses it with one line, or gives
// options whose values lie in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are separated by zero bytes, as in argv.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  const ParseResult r = parse_options(args);
  if (!r.options) {
    if (r.error.empty() || r.error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  const Options& o = *r.options;
  if (o.fps < 1 || o.fps > max_fps || o.volume < 0 || o.volume > 100) std::abort();
  for (size_t i = 1; i < o.keys.size(); ++i)
    if (o.keys[i] < o.keys[i - 1] || o.keys[i - 1] == 0) std::abort();
  if (!o.headless && (!o.keys.empty() || !o.dump_dir.empty() || !o.wav_path.empty() || !o.dro_path.empty())) std::abort();
  return 0;
}
