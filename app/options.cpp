#include "app/options.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "pc/opl_adplug.h"
#include "pc/opl_chip.h"
#include "capture/recorder.h"

namespace {
// A whole decimal number in [low, high], nothing else in the text.
std::optional<uint64_t> parse_number(const std::string& text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::vector<uint64_t>> parse_key_frames(const std::string& text) {
  std::vector<uint64_t> frames;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto frame = parse_number(item, 1, std::numeric_limits<uint64_t>::max());
    if (!frame || (!frames.empty() && *frame < frames.back())) return std::nullopt;
    frames.push_back(*frame);
    if (comma == std::string::npos) return frames;
    start = comma + 1;
  }
}

// An argument as it goes into a message: quoted, with control characters
// escaped, so that the message stays one line whatever was typed.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string emulator_list() {
  std::string names;
  for (std::string_view name : adplug_emulator_names()) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

bool known_emulator(const std::string& name) {
  for (std::string_view known : adplug_emulator_names())
    if (name == known) return true;
  return false;
}
}  // namespace

std::string usage_text() {
  return "usage: fireintro [options]\n"
         "  --fps N          frames a second for the fire and the zoom (1.." +
         std::to_string(max_fps) +
         ", default 70)\n"
         "  --unpaced        run as fast as the machine allows\n"
         "  --paced          (headless) run in real time at the --fps rate; without it what\n"
         "                   --record, --wav, --dro and --dump write is made as fast as\n"
         "                   the machine allows, --fps being only its nominal rate\n"
         "  --headless       no window and no audio device; unpaced unless --paced, or\n"
         "                   --fps with nothing to write\n"
         "  --keys F1,F2,..  (headless) press a key right after frame F1, F2, ...\n"
         "                   (frames count from 1 over the fire, then the zoom)\n"
         "  --dump DIR       (headless) write every frame as DIR/frame-NNNNNN.png and\n"
         "                   the end screen as DIR/endscreen.bin and DIR/endscreen.png\n"
         "  --no-sound       play no music (as a PC without a sound card)\n"
         "  --volume N       music volume in percent, 0..100 (default 100)\n"
         "  --opl NAME       the FM chip's emulator: " + emulator_list() + " (default " +
         std::string(adplug_emulator_names()[0]) + ")\n"
         "  --wav FILE       (headless) write the run's sound as a 16-bit WAV file\n"
         "  --dro FILE       (headless) write the FM chip's register writes as a\n"
         "                   DOSBox Raw OPL capture\n"
         "  --terminal       draw in this terminal instead of a window (the default\n"
         "                   when no window can be opened)\n"
         "  --record FILE    write the run as a video: FILE.mp4 (H.264, AAC),\n"
         "                   FILE.webm (VP9, Opus) or FILE.gif (picture only); needs ffmpeg\n"
         "  --endscreen ansi|none\n"
         "                   print the end screen on standard output after the run\n"
         "                   (default: ansi when standard output is a terminal)\n"
         "  --stats          (window) print at the end how many frames came late and\n"
         "                   how many sound buffers came too late to play on\n"
         "  --help           show this text\n"
         "keys in the window: any key ends the fire, a second key ends the zoom,\n"
         "a key on the end screen quits; Alt+Enter toggles full screen;\n"
         "Alt+S saves a screenshot as fireintro-YYYYMMDD-HHMMSS.png\n";
}

ParseResult parse_options(const std::vector<std::string>& args) {
  Options options;
  bool unpaced = false;
  bool paced = false;
  auto fail = [](const std::string& message) { return ParseResult{std::nullopt, message}; };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--unpaced") {
      unpaced = true;
    } else if (arg == "--paced") {
      paced = true;
    } else if (arg == "--fps") {
      const auto text = value();
      if (!text) return fail("option --fps needs a number");
      const auto fps = parse_number(*text, 1, max_fps);
      if (!fps) return fail("bad value for --fps: " + quoted(*text) + " (a whole number 1.." + std::to_string(max_fps) + ")");
      options.fps = static_cast<int>(*fps);
      options.fps_given = true;
    } else if (arg == "--keys") {
      const auto text = value();
      if (!text) return fail("option --keys needs a list of frame numbers");
      const auto frames = parse_key_frames(*text);
      if (!frames) return fail("bad value for --keys: " + quoted(*text) + " (frame numbers from 1, in order, separated by commas)");
      options.keys = *frames;
    } else if (arg == "--dump") {
      const auto text = value();
      if (!text || text->empty()) return fail("option --dump needs a directory");
      options.dump_dir = *text;
    } else if (arg == "--stats") {
      options.stats = true;
    } else if (arg == "--no-sound") {
      options.no_sound = true;
    } else if (arg == "--volume") {
      const auto text = value();
      if (!text) return fail("option --volume needs a number");
      const auto volume = parse_number(*text, 0, 100);
      if (!volume) return fail("bad value for --volume: " + quoted(*text) + " (a whole number 0..100)");
      options.volume = static_cast<int>(*volume);
    } else if (arg == "--opl") {
      const auto text = value();
      if (!text) return fail("option --opl needs an emulator name");
      if (!known_emulator(*text)) return fail("bad value for --opl: " + quoted(*text) + " (one of " + emulator_list() + ")");
      options.opl = *text;
    } else if (arg == "--wav" || arg == "--dro") {
      const auto text = value();
      if (!text || text->empty()) return fail("option " + arg + " needs a file name");
      (arg == "--wav" ? options.wav_path : options.dro_path) = *text;
    } else if (arg == "--terminal") {
      options.terminal = true;
    } else if (arg == "--record") {
      const auto text = value();
      if (!text || text->empty()) return fail("option --record needs a file name");
      if (!record_format_for(*text))
        return fail("bad value for --record: " + quoted(*text) + " (a file name ending in .mp4, .webm or .gif)");
      options.record_path = *text;
    } else if (arg == "--endscreen") {
      const auto text = value();
      if (!text) return fail("option --endscreen needs ansi or none");
      if (*text == "ansi") {
        options.end_screen = EndScreenOutput::ansi;
      } else if (*text == "none") {
        options.end_screen = EndScreenOutput::none;
      } else {
        return fail("bad value for --endscreen: " + quoted(*text) + " (ansi or none)");
      }
    } else {
      return fail("unknown option " + quoted(arg));
    }
  }
  if (unpaced && paced) return fail("options --paced and --unpaced exclude each other");
  // Live, --fps is the pace itself; headless it may be only the nominal rate.
  if (unpaced && options.fps_given && !options.headless) return fail("options --unpaced and --fps exclude each other");
  if (!options.headless && !options.keys.empty()) return fail("option --keys needs --headless");
  if (!options.headless && !options.dump_dir.empty()) return fail("option --dump needs --headless");
  if (options.headless && options.terminal) return fail("options --headless and --terminal exclude each other");
  if (!options.headless && !options.wav_path.empty()) return fail("option --wav needs --headless");
  if (!options.headless && !options.dro_path.empty()) return fail("option --dro needs --headless");
  if (options.no_sound && !(options.wav_path.empty() && options.dro_path.empty()))
    return fail("option --no-sound excludes --wav and --dro");
  if (unpaced || (options.headless && !options.fps_given)) options.paced = false;
  // What a headless run writes keeps its nominal rate however fast it is made.
  const bool writes = !options.record_path.empty() || !options.wav_path.empty() || !options.dro_path.empty() ||
                      !options.dump_dir.empty();
  if (options.headless && writes) options.paced = false;
  if (paced) options.paced = true;
  return {options, {}};
}
