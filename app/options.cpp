/*
 * Turns the command line into an Options value and writes the usage text from the same table. Each
 * row of that table holds an option's spelling, its help and a setter that checks and stores the
 * value. parse_options finds the row for a word, fetches its value and calls the setter; once all
 * words are read it checks which options exclude each other and settles whether the run is paced.
 * The first mistake ends parsing with one line of text and no options, so a caller does not see a
 * half-filled result.
 */
#include "app/options.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "app/version.h"
#include "host/cpu_dispatch.h"
#include "host/message_text.h"
#include "host/record_format.h"

namespace {
// A whole decimal number in [low, high], nothing else in the text.
std::optional<uint64_t> parse_number(const std::string& text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type. For "35x"
  // it stops at the x, so `ptr` falls short of `end`; a number too large for 64 bits sets `ec`.
  // Each of these is refused, as is a value outside the range.
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

// Splits the text at commas and stops at the first bad item. "10,10,25" gives three frames, since
// a frame may repeat; "25,10" fails because the list must not go down. An empty text and a
// trailing comma both leave an empty item, which parse_number refuses.
std::optional<std::vector<uint64_t>> parse_key_frames(const std::string& text) {
  std::vector<uint64_t> frames;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto frame = parse_number(item, 1, std::numeric_limits<uint64_t>::max());
    // Only the last frame kept needs comparing: the ones before it are already in order.
    if (!frame || (!frames.empty() && *frame < frames.back())) return std::nullopt;
    frames.push_back(*frame);
    if (comma == std::string::npos) return frames;
    start = comma + 1;
  }
}

// "nuked (default), dosbox (alias woody), ...": each core once, with the
// other names it goes by.
std::string emulator_list() {
  auto is_alias = [](std::string_view name) {
    for (const OplEmulatorAlias& a : opl_emulator_aliases)
      if (name == a.alias) return true;
    return false;
  };
  std::string list;
  for (std::string_view name : opl_emulator_names) {
    // An alias is shown in brackets behind its core further down, so it gets no entry of its own
    // here.
    if (is_alias(name)) continue;
    if (!list.empty()) list += ", ";
    list += name;
    if (name == default_opl_emulator) list += " (default)";
    for (const OplEmulatorAlias& a : opl_emulator_aliases)
      if (a.core == name) list += " (alias " + std::string(a.alias) + ")";
  }
  return list;
}

// Looks in the list of names alone, not in the alias table: an alias is accepted only when it
// stands in that list as well.
bool known_emulator(const std::string& name) {
  for (std::string_view known : opl_emulator_names)
    if (name == known) return true;
  return false;
}

// The two pacing switches are read together at the end, with --fps and the
// outputs: parsing keeps them here until then.
struct Pacing {
  // Two flags rather than one, so that a command line with both switches can be told apart and
  // refused.
  bool unpaced = false;
  bool paced = false;
};

// One option: how the usage shows it and what it does to the options.
struct OptionRow {
  // The table's rows use designated initialisers, which C++ requires in the order of these
  // declarations. A member that a row leaves out keeps the default given here.
  std::string name{};   // "--fps"
  std::string alias{};  // "-h"; empty when there is none
  // A switch has no value. An option that takes one names it in the usage
  // ("N", "FILE") and says what it needs when it is missing.
  std::string value{};
  // Completes the message for a missing value, as in "option --fps needs a number".
  std::string needs{};
  // Within a headless run only: the usage marks it "(headless)", and it is
  // refused without --headless.
  bool headless_only = false;
  // An output: a second one of its kind is refused rather than dropped.
  bool once = false;
  // An empty value counts as none (a file name, a directory).
  bool empty_is_missing = false;
  // A line break in it starts a new line in the usage; usage_row adds the indent, so the text
  // carries none.
  std::string help{};  // its lines in the usage
  // Takes the value (empty for a switch); false when the value is bad, and
  // `expected` then says in the error what it should be.
  bool (*set)(Options&, Pacing&, const std::string& value) = nullptr;
  // Stands in brackets after a refused value, as in "(a whole number 0..100)" for --volume.
  std::string expected{};
  // Where what was wrong depends on the value: says it instead of `expected`.
  std::string (*problem)(const std::string& value) = nullptr;
};

// The table is built on the first call and stays in place until the program ends, so pointers to
// its rows stay valid and a row can be recognised by its address. The setters capture nothing,
// which lets them convert to plain function pointers. A switch's setter returns its own
// assignment, which is true and so counts as success.
const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> table = {
      {.name = "--fps", .value = "N", .needs = "a number",
       .help = "frames a second for the fire and the zoom (1.." + std::to_string(max_fps) + ", default " +
               std::to_string(default_fps) + ")",
       .set = [](Options& o, Pacing&, const std::string& v) {
         const auto fps = parse_number(v, 1, max_fps);
         if (!fps) return false;
         o.fps = static_cast<int>(*fps);
         // Set even when the number equals the default: the pacing rules at the end of
         // parse_options depend on whether the option was typed, not on its value.
         o.fps_given = true;
         return true;
       },
       .expected = "a whole number 1.." + std::to_string(max_fps)},
      {.name = "--unpaced",
       .help = "run as fast as the machine allows",
       .set = [](Options&, Pacing& p, const std::string&) { return p.unpaced = true; }},
      {.name = "--paced",
       .help = "run in real time at the --fps rate, as a window or a terminal\n"
               "does unless --unpaced; headless, without it what --record,\n"
               "--wav, --dro and --dump write is made as fast as the machine\n"
               "allows, --fps being only its nominal rate",
       .set = [](Options&, Pacing& p, const std::string&) { return p.paced = true; }},
      {.name = "--headless",
       .help = "no window and no audio device; unpaced unless --paced, or\n"
               "--fps with nothing to write",
       .set = [](Options& o, Pacing&, const std::string&) { return o.headless = true; }},
      {.name = "--keys", .value = "F1,F2,..", .needs = "a list of frame numbers", .headless_only = true,
       .help = "press a key right after frame F1, F2, ...\n"
               "(frames count from 1 over the fire, then the zoom)",
       .set = [](Options& o, Pacing&, const std::string& v) {
         const auto frames = parse_key_frames(v);
         // A later --keys replaces the earlier list instead of adding to it.
         if (frames) o.keys = *frames;
         return frames.has_value();
       },
       .expected = "frame numbers from 1, in order, separated by commas"},
      {.name = "--dump", .value = "DIR", .needs = "a directory", .headless_only = true, .once = true,
       .empty_is_missing = true,
       .help = "write every frame as DIR/frame-NNNNNN.png and\n"
               "the end screen as DIR/endscreen.bin and DIR/endscreen.png",
       .set = [](Options& o, Pacing&, const std::string& v) {
         // Any text is taken. An empty one was refused before the setter ran, through
         // `empty_is_missing`, so an empty `dump_dir` can go on meaning no dump.
         o.dump_dir = v;
         return true;
       }},
      {.name = "--no-sound",
       .help = "play no music (as a PC without a sound card)",
       .set = [](Options& o, Pacing&, const std::string&) { return o.no_sound = true; }},
      {.name = "--volume", .value = "N", .needs = "a number",
       .help = "music volume in percent, 0..100 (default 100)",
       .set = [](Options& o, Pacing&, const std::string& v) {
         const auto volume = parse_number(v, 0, 100);
         // Zero is a valid volume and not the same as --no-sound: the card still exists and plays,
         // whereas --no-sound leaves the run without one.
         if (volume) o.volume = static_cast<int>(*volume);
         return volume.has_value();
       },
       .expected = "a whole number 0..100"},
      {.name = "--opl", .value = "NAME", .needs = "an emulator name",
       .help = "the FM chip's emulator from libadplug, one of\n" + emulator_list(),
       .set = [](Options& o, Pacing&, const std::string& v) {
         if (!known_emulator(v)) return false;
         // Stored as typed: an alias is not replaced by its core's name here.
         o.opl = v;
         return true;
       },
       .expected = "one of " + emulator_list()},
      {.name = "--wav", .value = "FILE", .needs = "a file name", .headless_only = true, .once = true,
       .empty_is_missing = true,
       .help = "write the run's sound as a 16-bit WAV file",
       .set = [](Options& o, Pacing&, const std::string& v) {
         o.wav_path = v;
         return true;
       }},
      {.name = "--dro", .value = "FILE", .needs = "a file name", .headless_only = true, .once = true,
       .empty_is_missing = true,
       .help = "write the FM chip's register writes as a\n"
               "DOSBox Raw OPL capture",
       .set = [](Options& o, Pacing&, const std::string& v) {
         o.dro_path = v;
         return true;
       }},
      {.name = "--terminal",
       .help = "draw in this terminal instead of a window (the default\n"
               "when no window can be opened)",
       .set = [](Options& o, Pacing&, const std::string&) { return o.terminal = true; }},
      {.name = "--terminal-graphics", .value = "auto|sixel|kitty|cells", .needs = "auto, sixel, kitty or cells",
       .help = "how the terminal draws the picture: sixel, kitty's\n"
               "graphics protocol, or character cells (default: auto,\n"
               "as the terminal answers when asked)",
       .set = [](Options& o, Pacing&, const std::string& v) {
         // The same four words stand in this row's `value`, `needs` and `expected` texts, so a new
         // way of drawing has to be added in each of them.
         const std::pair<const char*, TerminalGraphics> names[] = {{"auto", TerminalGraphics::automatic},
                                                                   {"sixel", TerminalGraphics::sixel},
                                                                   {"kitty", TerminalGraphics::kitty},
                                                                   {"cells", TerminalGraphics::cells}};
         for (const auto& [name, graphics] : names)
           if (v == name) {
             o.terminal_graphics = graphics;
             return true;
           }
         return false;
       },
       .expected = "auto, sixel, kitty or cells"},
      {.name = "--record", .value = "FILE", .needs = "a file name", .once = true, .empty_is_missing = true,
       .help = "write the run as a video: FILE.mp4 (H.264, AAC),\n"
               "FILE.webm (VP9, Opus) or FILE.gif (picture only); needs ffmpeg",
       .set = [](Options& o, Pacing&, const std::string& v) {
         // The file name alone decides the format. A name without a known one is refused here, and
         // record_name_problem then words the reason, since it differs from name to name.
         if (!record_format_for(v)) return false;
         o.record_path = v;
         return true;
       },
       .problem = record_name_problem},
      {.name = "--look", .value = "plain|crt|crt-flat", .needs = "a look",
       .help = "the monitor's look in the window, saved pictures and\n"
               "recordings: square pixels (default), a CRT's scan lines,\n"
               "mask and glow on a curved tube, or the same flat",
       .set = [](Options& o, Pacing&, const std::string& v) {
         // The accepted names are decided in look_named; the texts of this row only repeat them
         // and have to be kept in step by hand.
         const auto look = look_named(v);
         if (!look) return false;
         o.look = *look;
         return true;
       },
       .expected = "plain, crt or crt-flat"},
      {.name = "--scale", .value = "sharp|integer|nearest", .needs = "a scaling",
       .help = "how the picture is scaled to the size shown: whole\n"
               "multiples then smoothly to the size (default), whole\n"
               "multiples only with black around, or nearest pixels",
       .set = [](Options& o, Pacing&, const std::string& v) {
         const auto scaling = scaling_named(v);
         if (!scaling) return false;
         o.scaling = *scaling;
         return true;
       },
       .expected = "sharp, integer or nearest"},
      {.name = "--study",
       .help = "study mode in the window: pause, step, go back, slow down,\n"
               "and look at the heat values and the figures behind the frame",
       .set = [](Options& o, Pacing&, const std::string&) { return o.study = true; }},
      {.name = "--endscreen", .value = "ansi|none", .needs = "ansi or none",
       .help = "print the end screen on standard output after the run\n"
               "(default: ansi when standard output is a terminal)",
       .set = [](Options& o, Pacing&, const std::string& v) {
         // The automatic choice has no word of its own: it remains only when the option is absent,
         // and main then settles it by asking whether standard output is a terminal.
         if (v != "ansi" && v != "none") return false;
         o.end_screen = v == "ansi" ? EndScreenOutput::ansi : EndScreenOutput::none;
         return true;
       },
       .expected = "ansi or none"},
      {.name = "--stats",
       .help = "print at the end how many frames were drawn and how many\n"
               "came late, (with an audio device) how many sound buffers\n"
               "came too late to play on, and (in a window) what\n"
               "presenting the picture cost a refresh",
       .set = [](Options& o, Pacing&, const std::string&) { return o.stats = true; }},
      {.name = "--verbose",
       .help = "let the display and sound libraries print their own messages",
       .set = [](Options& o, Pacing&, const std::string&) { return o.verbose = true; }},
      {.name = "--help", .alias = "-h",
       .help = "show this text",
       .set = [](Options& o, Pacing&, const std::string&) { return o.help = true; }},
      {.name = "--version",
       .help = "show the version and the licence",
       .set = [](Options& o, Pacing&, const std::string&) { return o.version = true; }},
  };
  return table;
}

// Matches whole words only, so a shortened "--head" is unknown. The result points into the static
// table and is null when no row fits.
const OptionRow* find_option(std::string_view word) {
  for (const OptionRow& option : option_table())
    if (word == option.name || (!option.alias.empty() && word == option.alias)) return &option;
  return nullptr;
}

// "  --fps N          frames a second ...": the option in a column of its
// own, its text beside it; an option too wide for the column stands on a
// line of its own above its text.
std::string usage_row(const OptionRow& option) {
  constexpr size_t text_column = 19;
  std::string label = "  " + (option.alias.empty() ? "" : option.alias + ", ") + option.name;
  if (!option.value.empty()) label += " " + option.value;
  const std::string indent(text_column, ' ');
  // At least two spaces must separate label and text. "  --fps N" is 9 characters and gets 10
  // spaces; "  --keys F1,F2,.." is 17 and just fits with two; one character more moves the text to
  // the next line.
  std::string row = label.size() + 2 <= text_column ? label + std::string(text_column - label.size(), ' ')
                                                     : label + "\n" + indent;
  const std::string text = (option.headless_only ? "(headless) " : "") + option.help;
  for (const char c : text) {
    row += c;
    // Without this, the second and later lines of a help text would start at the left edge.
    if (c == '\n') row += indent;
  }
  return row + "\n";
}
}  // namespace

std::string usage_text() {
  std::string usage = "fireintro " + std::string(fireintro_version) +
                      ": a fire intro on a virtual PC\n"
                      "usage: fireintro [options]\n";
  for (const OptionRow& option : option_table()) usage += usage_row(option);
  // Unlike the rows above, this part is fixed text: a change to the keys has to be made here by
  // hand.
  return usage +
         "a value may also follow its option after \"=\" (--fps=35); \"--\" ends the options\n"
         "keys in the window: any key ends the fire, a second key ends the zoom,\n"
         "a key on the end screen quits; Alt+Enter toggles full screen;\n"
         "Alt+S saves a screenshot as fireintro-YYYYMMDD-HHMMSS.png\n"
         "keys in study mode (--study; ? shows them in the window):\n"
         "  Space               pause or run on\n"
         "  -> or .             one frame on (held: on and on)\n"
         "  <- or ,             one frame back\n"
         "  Home                back to frame 1\n"
         "  G, a number, Enter  go to that frame\n"
         "  M / Shift+M         to the next / previous message stamp\n"
         "  J / Shift+J         to the next / previous spark jump\n"
         "  P / Shift+P         to the next / previous phase\n"
         "  [ ]                 half / double speed (1/32x to 32x; silent but at 1x)\n"
         "  Enter               a key for the intro after this frame\n"
         "  Backspace           take the intro's last key back\n"
         "  H                   heat view: grey, false colour, off\n"
         "  pointer             the magnifier: the cell and how it is made\n"
         "  mouse buttons       experiment: paint heat (left) or clear it (right)\n"
         "  1 2 3 4             experiment: seed, sparks, cooling, stamps off (again: on) from the next frame\n"
         "  X                   end the experiment: the plain run again (so do Home, or before it)\n"
         "  ?                   this help\n"
         "  Alt+S               save the picture\n"
         "  Alt+Enter           full screen\n"
         "  Esc                 leave\n";
}

std::vector<std::string> unknown_settings() {
  std::vector<std::string> lines;
  // An empty answer means there is nothing to report. A line from here is a notice, not an error:
  // run_front_end prints it and carries on.
  if (std::string simd = simd_setting_problem(); !simd.empty()) lines.push_back(std::move(simd));
  return lines;
}

std::string version_text() {
  return "fireintro " + std::string(fireintro_version) +
         "\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Works in two stages: first each word by itself, then the combinations, so the order in which
// options are typed does not matter to the exclusions. Help and version are only flags here; main
// looks at them after parsing succeeds, so --help beside an unknown option still ends in the
// error.
ParseResult parse_options(const std::vector<std::string>& args) {
  Options options;
  Pacing pacing;
  // The rows used so far, by address, for finding repeats now and headless-only options at the
  // end.
  std::vector<const OptionRow*> given;
  // The message carries no program name, because main puts "fireintro: " in front of it.
  auto fail = [](const std::string& message) { return ParseResult{std::nullopt, message}; };

  bool options_ended = false;  // after "--"
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Only the first "--" is the end mark. A second one falls through to the check below and is
    // refused like any other operand, as is a lone "-".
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
    // A short option takes no attached value: "-h=1" is looked up as a whole and comes out as
    // unknown.
    const bool attached = word.starts_with("--") && equals != std::string::npos;
    const OptionRow* option = find_option(attached ? std::string_view(word).substr(0, equals) : word);
    if (!option) return fail("unknown option " + in_quotes(word));
    const std::string& name = option->name;
    // Options without `once` may be repeated, and the last one wins: "--fps 30 --fps 60" runs at
    // 60.
    if (option->once)
      for (const OptionRow* before : given)
        if (before == option) return fail("option " + name + " is given twice (a run writes one)");
    given.push_back(option);

    std::string value;
    if (option->value.empty()) {
      if (attached) return fail("option " + name + " takes no value");
    } else {
      const bool has_value = attached || i + 1 < args.size();
      // The following word is the value whatever it looks like, even with a leading dash. Moving
      // `i` past it keeps the loop from reading it again as an option.
      if (has_value) value = attached ? word.substr(equals + 1) : args[++i];
      // An empty value is only missing where the row says so: "--wav=" needs a file name, while
      // "--fps=" goes on to the setter and is reported as a bad value.
      if (!has_value || (option->empty_is_missing && value.empty())) return fail("option " + name + " needs " + option->needs);
    }
    // The setter writes straight into `options`; when it refuses, `fail` returns a result without
    // them, so earlier settings are dropped too.
    if (!option->set(options, pacing, value))
      return fail("bad value for " + name + ": " + in_quotes(value) + " (" +
                  (option->problem ? option->problem(value) : option->expected) + ")");
  }

  if (pacing.unpaced && pacing.paced) return fail("options --paced and --unpaced exclude each other");
  // Live, --fps is the pace itself; headless it may be only the nominal rate.
  if (pacing.unpaced && options.fps_given && !options.headless)
    return fail("options --unpaced and --fps exclude each other");
  // Checked after the loop because --headless may come last: "--wav a.wav --headless" is a valid
  // line.
  if (!options.headless)
    for (const OptionRow* option : given)
      if (option->headless_only) return fail("option " + option->name + " needs --headless");
  if (options.headless && options.terminal) return fail("options --headless and --terminal exclude each other");
  // Of the outputs only --record has to be named: --wav, --dro and --dump need --headless, which
  // is excluded here itself.
  if (options.study && (options.headless || options.terminal || !options.record_path.empty() || pacing.unpaced))
    return fail("option --study is for the window alone: it excludes --headless, --terminal, --record and --unpaced");
  // --record is left out on purpose of this check: without a card its sound is silence, whereas
  // the other two files would have nothing to hold.
  if (options.no_sound && !(options.wav_path.empty() && options.dro_path.empty()))
    return fail("option --no-sound excludes --wav and --dro");
  // `paced` starts out true, and this step and the next two adjust it in order. Plain "--headless"
  // turns it off here, while "--headless --fps 30" leaves it on.
  if (pacing.unpaced || (options.headless && !options.fps_given)) options.paced = false;
  // What a headless run writes keeps its nominal rate however fast it is made.
  const bool writes = !options.record_path.empty() || !options.wav_path.empty() || !options.dro_path.empty() ||
                      !options.dump_dir.empty();
  // Adding "--wav a.wav" to "--headless --fps 30" turns pacing off again; 30 then only sets how
  // much sound goes with each frame.
  if (options.headless && writes) options.paced = false;
  // Has to come last, so that an explicit --paced overrides both steps above. It cannot clash with
  // --unpaced, since that pair was refused earlier.
  if (pacing.paced) options.paced = true;
  return {options, {}};
}
