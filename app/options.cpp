#include "app/options.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include "app/version.h"
#include "pc/opl_adplug.h"
#include "pc/opl_chip.h"
#include "capture/output_file.h"
#include "capture/record_format.h"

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

// libadplug offers some cores under two names: DOSBox's OPL emulator is
// also Woody's, MAME's is also emuopl. Each alias gives the sound of its
// core byte for byte; the list shows each core once with its aliases.
struct EmulatorAlias {
  std::string_view alias;
  std::string_view core;
};
constexpr EmulatorAlias emulator_aliases[] = {{"woody", "dosbox"}, {"emuopl", "mame"}};

bool is_alias(std::string_view name) {
  for (const EmulatorAlias& a : emulator_aliases)
    if (name == a.alias) return true;
  return false;
}

// "nuked (default), dosbox (alias woody), ...": every name the option takes.
std::string emulator_list() {
  const auto names = adplug_emulator_names();
  std::string list;
  for (std::string_view name : names) {
    if (is_alias(name)) continue;
    if (!list.empty()) list += ", ";
    list += name;
    if (name == names[0]) list += " (default)";
    for (const EmulatorAlias& a : emulator_aliases)
      if (a.core == name) list += " (alias " + std::string(a.alias) + ")";
  }
  return list;
}

bool known_emulator(const std::string& name) {
  for (std::string_view known : adplug_emulator_names())
    if (name == known) return true;
  return false;
}
}  // namespace

std::string usage_text() {
  return "fireintro " + std::string(fireintro_version) +
         ": a fire intro on a virtual PC\n"
         "usage: fireintro [options]\n"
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
         "  --opl NAME       the FM chip's emulator from libadplug, one of\n"
         "                   " + emulator_list() + "\n"
         "  --wav FILE       (headless) write the run's sound as a 16-bit WAV file\n"
         "  --dro FILE       (headless) write the FM chip's register writes as a\n"
         "                   DOSBox Raw OPL capture\n"
         "  --terminal       draw in this terminal instead of a window (the default\n"
         "                   when no window can be opened)\n"
         "  --record FILE    write the run as a video: FILE.mp4 (H.264, AAC),\n"
         "                   FILE.webm (VP9, Opus) or FILE.gif (picture only); needs ffmpeg\n"
         "  --study          study mode in the window: pause, step, go back, slow down,\n"
         "                   and look at the heat values and the figures behind the frame\n"
         "  --endscreen ansi|none\n"
         "                   print the end screen on standard output after the run\n"
         "                   (default: ansi when standard output is a terminal)\n"
         "  --stats          print at the end how many frames were drawn and how many\n"
         "                   came late, (with an audio device) how many sound buffers\n"
         "                   came too late to play on, and (in a window) what\n"
         "                   presenting the picture cost a refresh\n"
         "  --verbose        let the display and sound libraries print their own messages\n"
         "  -h, --help       show this text\n"
         "  --version        show the version and the licence\n"
         "a value may also follow its option after \"=\" (--fps=35); \"--\" ends the options\n"
         "keys in the window: any key ends the fire, a second key ends the zoom,\n"
         "a key on the end screen quits; Alt+Enter toggles full screen;\n"
         "Alt+S saves a screenshot as fireintro-YYYYMMDD-HHMMSS.png\n";
}

std::string version_text() {
  return "fireintro " + std::string(fireintro_version) +
         "\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

ParseResult parse_options(const std::vector<std::string>& args) {
  Options options;
  bool unpaced = false;
  bool paced = false;
  auto fail = [](const std::string& message) { return ParseResult{std::nullopt, message}; };

  bool options_ended = false;  // after "--"
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    // The program reads no file or other operand: a word that is not an
    // option, or anything after "--", is a mistake.
    if (options_ended || word.size() < 2 || word[0] != '-')
      return fail("unexpected argument " + in_quotes(word) + " (fireintro takes options only)");
    // "--name=value" is "--name" with its value attached.
    const size_t equals = word.find('=');
    const bool attached = word.starts_with("--") && equals != std::string::npos;
    const std::string arg = attached ? word.substr(0, equals) : word;
    bool value_used = false;
    auto value = [&]() -> std::optional<std::string> {
      value_used = true;
      if (attached) return word.substr(equals + 1);
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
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
      if (!fps) return fail("bad value for --fps: " + in_quotes(*text) + " (a whole number 1.." + std::to_string(max_fps) + ")");
      options.fps = static_cast<int>(*fps);
      options.fps_given = true;
    } else if (arg == "--keys") {
      const auto text = value();
      if (!text) return fail("option --keys needs a list of frame numbers");
      const auto frames = parse_key_frames(*text);
      if (!frames) return fail("bad value for --keys: " + in_quotes(*text) + " (frame numbers from 1, in order, separated by commas)");
      options.keys = *frames;
    } else if (arg == "--dump") {
      const auto text = value();
      if (!text || text->empty()) return fail("option --dump needs a directory");
      options.dump_dir = *text;
    } else if (arg == "--stats") {
      options.stats = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-sound") {
      options.no_sound = true;
    } else if (arg == "--volume") {
      const auto text = value();
      if (!text) return fail("option --volume needs a number");
      const auto volume = parse_number(*text, 0, 100);
      if (!volume) return fail("bad value for --volume: " + in_quotes(*text) + " (a whole number 0..100)");
      options.volume = static_cast<int>(*volume);
    } else if (arg == "--opl") {
      const auto text = value();
      if (!text) return fail("option --opl needs an emulator name");
      if (!known_emulator(*text)) return fail("bad value for --opl: " + in_quotes(*text) + " (one of " + emulator_list() + ")");
      options.opl = *text;
    } else if (arg == "--wav" || arg == "--dro") {
      const auto text = value();
      if (!text || text->empty()) return fail("option " + arg + " needs a file name");
      (arg == "--wav" ? options.wav_path : options.dro_path) = *text;
    } else if (arg == "--terminal") {
      options.terminal = true;
    } else if (arg == "--study") {
      options.study = true;
    } else if (arg == "--record") {
      const auto text = value();
      if (!text || text->empty()) return fail("option --record needs a file name");
      if (!record_format_for(*text))
        return fail("bad value for --record: " + in_quotes(*text) + " (a file name ending in .mp4, .webm or .gif)");
      options.record_path = *text;
    } else if (arg == "--endscreen") {
      const auto text = value();
      if (!text) return fail("option --endscreen needs ansi or none");
      if (*text == "ansi") {
        options.end_screen = EndScreenOutput::ansi;
      } else if (*text == "none") {
        options.end_screen = EndScreenOutput::none;
      } else {
        return fail("bad value for --endscreen: " + in_quotes(*text) + " (ansi or none)");
      }
    } else {
      return fail("unknown option " + in_quotes(word));
    }
    if (attached && !value_used) return fail("option " + arg + " takes no value");
  }
  if (unpaced && paced) return fail("options --paced and --unpaced exclude each other");
  if (options.study && (options.headless || options.terminal || !options.record_path.empty() || unpaced))
    return fail("option --study is for the window alone: it excludes --headless, --terminal, --record and --unpaced");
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
