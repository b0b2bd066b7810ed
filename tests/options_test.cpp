/*
 * Hands argument lists to parse_options and checks what comes back: an accepted line fills
 * `options`, a refused one leaves it empty and puts the reason in `error`. Tables of rows run
 * through one loop cover the combinations, so a new rule usually means a new row. Other tests read
 * usage_text() as data and hold it against the parser, so adding, renaming or re-marking an option
 * has to be done in the help and in the parser together. The emulator names are checked a step
 * further, by building each chip. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string_view>

#include "app/options.h"
#include "app/version.h"
#include "sound/opl_adplug.h"

namespace {
// One refused command line. `args` goes to parse_options as it stands, and `names` is looked for
// as a substring of the error, so it can be an option, a bad value, or a value with the quotes the
// message puts round it.
struct BadCase {
  std::vector<std::string> args;
  std::string names;  // the error line must name this
};
}  // namespace

// Pins what a bare window run and a bare headless run get, since a changed default alters runs
// that never mention the option.
TEST(ParseOptions, Defaults) {
  const auto window = parse_options({});
  ASSERT_TRUE(window.options);
  EXPECT_FALSE(window.options->headless);
  EXPECT_EQ(window.options->fps, 70);
  EXPECT_FALSE(window.options->terminal);
  EXPECT_EQ(window.options->record_path, "");
  EXPECT_EQ(window.options->end_screen, EndScreenOutput::automatic);
  EXPECT_EQ(window.options->look, Look::plain);
  EXPECT_EQ(window.options->scaling, Scaling::sharp);
  const auto headless = parse_options({"--headless"});
  ASSERT_TRUE(headless.options);
  EXPECT_FALSE(headless.options->paced);  // unpaced unless asked
  // Headless with nothing to write, a rate can only mean real time, so --fps alone turns pacing
  // on.
  EXPECT_TRUE(parse_options({"--headless", "--fps", "30"}).options->paced);
}

// Pacing is derived from several options together, so the table holds the combinations and not
// single switches.
TEST(ParseOptions, HeadlessWritesAtTheNominalRateAsFastAsItCanUnlessPaced) {
  struct Case {
    std::vector<std::string> args;
    bool paced;
  };
  // The rows follow one order of decision. An explicit --paced or --unpaced wins; else a live run
  // is paced; else a headless run is paced only if it has --fps and no output. So `--headless
  // --fps 30` waits between frames, while adding `--wav a.wav` makes 35 merely the rate of the
  // written sound, and adding --paced to that brings the waiting back.
  const Case cases[] = {
      {{}, true},
      {{"--paced"}, true},
      {{"--unpaced"}, false},
      {{"--fps", "35", "--record", "a.mp4"}, true},  // live: --fps is the pace
      {{"--headless"}, false},
      {{"--headless", "--fps", "30"}, true},  // nothing written: the rate is the pace
      {{"--headless", "--fps", "35", "--record", "a.gif"}, false},
      {{"--headless", "--fps", "35", "--wav", "a.wav"}, false},
      {{"--headless", "--fps", "35", "--dro", "a.dro"}, false},
      {{"--headless", "--fps", "35", "--dump", "frames"}, false},
      {{"--headless", "--unpaced", "--fps", "35", "--wav", "a.wav"}, false},
      {{"--headless", "--fps", "35", "--wav", "a.wav", "--paced"}, true},
      {{"--headless", "--paced", "--record", "a.mp4"}, true},
      {{"--headless", "--paced"}, true},
  };
  for (const Case& c : cases) {
    // The arguments joined again, so that a failing row can be told from its message.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const auto r = parse_options(c.args);
    // Must stop the test here: the next check reads through `options`, which is empty after a
    // refusal.
    ASSERT_TRUE(r.options) << line << r.error;
    EXPECT_EQ(r.options->paced, c.paced) << line;
  }
  // The nominal rate is kept when the run is not paced by it.
  EXPECT_EQ(parse_options({"--headless", "--fps", "35", "--wav", "a.wav"}).options->fps, 35);
}

// Reads the parsed values back as well as checking acceptance, so an option that is taken but
// stored in the wrong field fails here.
TEST(ParseOptions, AcceptsEveryOption) {
  const auto r = parse_options({"--headless", "--fps", "35", "--keys", "1,1,50", "--dump", "out"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->fps, 35);
  // Frame numbers may repeat but not go down: 1,1,50 is two keys after frame 1 and one after frame
  // 50, kept in that order with the duplicate. The refusals below include 5,3.
  EXPECT_EQ(r.options->keys, (std::vector<uint64_t>{1, 1, 50}));
  EXPECT_EQ(r.options->dump_dir, "out");
  EXPECT_FALSE(parse_options({"--unpaced"}).options->paced);
  const auto sound = parse_options({"--headless", "--volume", "0", "--opl", "dosbox", "--wav", "a.wav", "--dro", "a.dro"});
  ASSERT_TRUE(sound.options) << sound.error;
  // Zero is a real volume, the lowest one accepted, and is not the same option as --no-sound.
  EXPECT_EQ(sound.options->volume, 0);
  EXPECT_EQ(sound.options->opl, "dosbox");
  EXPECT_EQ(sound.options->wav_path, "a.wav");
  EXPECT_EQ(sound.options->dro_path, "a.dro");
  EXPECT_EQ(sound.options->fps, 70);  // the nominal rate the sound follows
  EXPECT_FALSE(sound.options->paced);
  EXPECT_TRUE(parse_options({"--no-sound"}).options->no_sound);
  EXPECT_TRUE(parse_options({"--stats"}).options->stats);
  EXPECT_TRUE(parse_options({"--help"}).options->help);

  // A recording in any of the three formats, from a window or headless run.
  for (const char* file : {"run.mp4", "dir/run.webm", "RUN.GIF"}) {
    // The format comes from the file's ending whatever its case, as RUN.GIF shows, while the path
    // itself is kept exactly as typed, directory included.
    const auto recorded = parse_options({"--record", file});
    ASSERT_TRUE(recorded.options) << file << ": " << recorded.error;
    EXPECT_EQ(recorded.options->record_path, file);
  }
  const auto headless_record = parse_options({"--headless", "--keys", "1", "--record", "a.gif"});
  ASSERT_TRUE(headless_record.options) << headless_record.error;
  EXPECT_EQ(headless_record.options->record_path, "a.gif");

  EXPECT_EQ(parse_options({"--headless", "--endscreen", "ansi"}).options->end_screen, EndScreenOutput::ansi);
  EXPECT_EQ(parse_options({"--endscreen", "none"}).options->end_screen, EndScreenOutput::none);
  EXPECT_EQ(parse_options({}).options->terminal_graphics, TerminalGraphics::automatic);
  // Each word the option takes beside its value. Only `auto` is spelled differently from its
  // enumerator.
  const std::pair<const char*, TerminalGraphics> graphics[] = {{"auto", TerminalGraphics::automatic},
                                                               {"sixel", TerminalGraphics::sixel},
                                                               {"kitty", TerminalGraphics::kitty},
                                                               {"cells", TerminalGraphics::cells}};
  for (const auto& [name, value] : graphics)
    EXPECT_EQ(parse_options({"--terminal", "--terminal-graphics", name}).options->terminal_graphics, value) << name;

  // A terminal run counts as live: it takes --record without --headless and leaves `headless`
  // false.
  const auto terminal = parse_options({"--terminal", "--fps", "35", "--endscreen", "none", "--record", "t.mp4"});
  ASSERT_TRUE(terminal.options) << terminal.error;
  EXPECT_TRUE(terminal.options->terminal);
  EXPECT_FALSE(terminal.options->headless);
  EXPECT_EQ(terminal.options->fps, 35);
  EXPECT_EQ(terminal.options->end_screen, EndScreenOutput::none);
  EXPECT_EQ(terminal.options->record_path, "t.mp4");

  // Look and scaling are independent, so each row states both, and a row that sets one expects the
  // other at its default.
  struct LookCase {
    std::vector<std::string> args;
    Look look;
    Scaling scaling;
  };
  const LookCase looks[] = {
      {{"--look", "crt"}, Look::crt, Scaling::sharp},
      {{"--look=crt-flat", "--scale", "integer"}, Look::crt_flat, Scaling::integer},
      {{"--look", "plain", "--scale=nearest"}, Look::plain, Scaling::nearest},
      {{"--headless", "--look", "crt", "--record", "x.mp4"}, Look::crt, Scaling::sharp},
      // A GIF takes them too, in a palette of its own.
      {{"--headless", "--look", "crt", "--record", "a.gif"}, Look::crt, Scaling::sharp},
      {{"--headless", "--scale", "integer", "--record", "a.gif"}, Look::plain, Scaling::integer},
  };
  for (const LookCase& c : looks) {
    const auto r = parse_options(c.args);
    ASSERT_TRUE(r.options) << c.args[0] << ": " << r.error;
    // The messages print the second argument, so a row added to this table needs at least two.
    EXPECT_EQ(r.options->look, c.look) << c.args[1];
    EXPECT_EQ(r.options->scaling, c.scaling) << c.args[1];
  }
}

// Covers unknown options, missing values, values out of range or malformed, options that
// contradict each other, and options that need --headless.
TEST(ParseOptions, RefusesBadInputWithOneLineNamingIt) {
  // Ranges are tested just outside their ends, such as 0 and 1001 for --fps or -1 and 101 for
  // --volume. "70x" must fail as a whole and not be read as 70, and the 23-digit key must be
  // refused rather than wrap round. Where a row expects the value and not the option, the message
  // has to quote what was typed. In the last two rows the expected text holds a literal backslash,
  // x and two hex digits in place of each control character.
  const BadCase cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"fire"}, "fire"},
      {{"--fps"}, "--fps"},
      {{"--fps", "0"}, "--fps"},
      {{"--fps", "1001"}, "--fps"},
      {{"--fps", "70x"}, "70x"},
      {{"--fps", "-5"}, "--fps"},
      {{"--fps", ""}, "--fps"},
      {{"--headless", "--keys"}, "--keys"},
      {{"--headless", "--keys", "5,3"}, "5,3"},
      {{"--headless", "--keys", "0"}, "--keys"},
      {{"--headless", "--keys", "1,,2"}, "--keys"},
      {{"--headless", "--keys", "a"}, "--keys"},
      {{"--headless", "--keys", "99999999999999999999999"}, "--keys"},
      {{"--headless", "--dump"}, "--dump"},
      {{"--keys", "5"}, "--keys"},
      {{"--dump", "x"}, "--dump"},
      {{"--unpaced", "--fps", "30"}, "--unpaced"},
      {{"--paced", "--unpaced"}, "--paced"},
      {{"--headless", "--unpaced", "--wav", "a.wav", "--paced"}, "--unpaced"},
      {{"--volume"}, "--volume"},
      {{"--volume", "101"}, "--volume"},
      {{"--volume", "-1"}, "--volume"},
      {{"--volume", "loud"}, "loud"},
      {{"--opl", "sb16"}, "sb16"},
      {{"--opl"}, "--opl"},
      {{"--wav", "a.wav"}, "--wav"},
      {{"--headless", "--wav"}, "--wav"},
      {{"--dro", "a.dro"}, "--dro"},
      {{"--headless", "--no-sound", "--wav", "a.wav"}, "--no-sound"},
      {{"--record"}, "--record"},
      {{"--record", ""}, "--record"},
      {{"--record", "run.avi"}, "run.avi"},
      {{"--record", "run"}, "'run'"},
      {{"--endscreen"}, "--endscreen"},
      {{"--endscreen", "colour"}, "colour"},
      {{"--terminal-graphics", "iterm"}, "iterm"},
      {{"--terminal-graphics"}, "--terminal-graphics"},
      {{"--terminal", "--headless"}, "--terminal"},
      {{"--look", "tv"}, "tv"},
      {{"--look"}, "--look"},
      {{"--scale", "bilinear"}, "bilinear"},
      {{"--frob\nnicate"}, "--frob\\x0Anicate"},  // still one line
      {{"--fps", "7\r\n0"}, "7\\x0D\\x0A0"},
  };
  for (const BadCase& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_FALSE(r.options) << c.args[0];
    EXPECT_NE(r.error.find(c.names), std::string::npos) << r.error;
    // No newline at all, not even a closing one, so the message can be printed as one line even
    // when the argument contained line breaks.
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// A plain substring search over the whole help text. The "-h, --help" entry also requires the
// short and the long name to stand side by side.
TEST(ParseOptions, UsageDescribesEveryOption) {
  const std::string usage = usage_text();
  for (const char* option : {"--fps", "--unpaced", "--paced", "--headless", "--keys", "--dump", "--no-sound", "--volume",
                             "--opl", "--wav", "--dro", "--record", "--look", "--scale", "--endscreen", "--terminal", "--terminal-graphics", "--stats", "--verbose", "--help",
                             "--version", "-h, --help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_TRUE(parse_options({"-h"}).options->help);
}

// A value attached with "=" means the same as the value in the next
// argument; only the first "=" separates.
TEST(ParseOptions, TakesAValueAttachedWithEquals) {
  // Two spellings of the same command line, which must parse to the same options.
  struct Case {
    std::vector<std::string> attached, separate;
  };
  const Case cases[] = {
      {{"--fps=35"}, {"--fps", "35"}},
      {{"--headless", "--keys=1,1,50"}, {"--headless", "--keys", "1,1,50"}},
      {{"--headless", "--dump=out=1"}, {"--headless", "--dump", "out=1"}},
      {{"--volume=0"}, {"--volume", "0"}},
      {{"--opl=mame"}, {"--opl", "mame"}},
      {{"--headless", "--wav=a.wav", "--dro=b.dro"}, {"--headless", "--wav", "a.wav", "--dro", "b.dro"}},
      {{"--record=run.webm"}, {"--record", "run.webm"}},
      {{"--endscreen=none"}, {"--endscreen", "none"}},
  };
  // Every row is compared on all these fields, not just the one it sets, so a spelling that also
  // disturbed another option would show.
  for (const Case& c : cases) {
    const auto a = parse_options(c.attached), b = parse_options(c.separate);
    ASSERT_TRUE(a.options) << c.attached.back() << ": " << a.error;
    ASSERT_TRUE(b.options) << b.error;
    EXPECT_EQ(a.options->fps, b.options->fps);
    EXPECT_EQ(a.options->keys, b.options->keys);
    EXPECT_EQ(a.options->dump_dir, b.options->dump_dir);
    EXPECT_EQ(a.options->volume, b.options->volume);
    EXPECT_EQ(a.options->opl, b.options->opl);
    EXPECT_EQ(a.options->wav_path, b.options->wav_path);
    EXPECT_EQ(a.options->dro_path, b.options->dro_path);
    EXPECT_EQ(a.options->record_path, b.options->record_path);
    EXPECT_EQ(a.options->end_screen, b.options->end_screen);
  }
  // The loop only proves that both spellings agree; this pins the value itself. Cut at the first
  // "=", `--dump=out=1` gives the directory `out=1`.
  EXPECT_EQ(parse_options({"--headless", "--dump=out=1"}).options->dump_dir, "out=1");
}

TEST(ParseOptions, DoubleDashEndsTheOptions) {
  // A closing "--" with nothing after it is accepted and changes nothing before it.
  const auto ended = parse_options({"--headless", "--keys", "5", "--"});
  ASSERT_TRUE(ended.options) << ended.error;
  EXPECT_EQ(ended.options->keys, (std::vector<uint64_t>{5}));
  // A value may be "--" itself; after the end of the options an option is
  // an argument, which the program does not take.
  EXPECT_EQ(parse_options({"--headless", "--dump", "--"}).options->dump_dir, "--");
  // The quotes are part of the expected text: the message must show the argument as a stray one,
  // even when it spells a known option. In the third row the first "--" ends the options and the
  // second is itself the stray argument.
  const BadCase cases[] = {
      {{"--", "--help"}, "'--help'"},
      {{"--headless", "--", "--keys", "5"}, "'--keys'"},
      {{"--", "--"}, "'--'"},
      {{"--", "run.wav"}, "'run.wav'"},
  };
  for (const BadCase& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_FALSE(r.options) << c.args.back();
    EXPECT_NE(r.error.find(c.names), std::string::npos) << r.error;
  }
}

TEST(ParseOptions, RefusesBadAttachedValuesAndValuesOnSwitches) {
  // A switch refuses anything attached, even a bare "=" as in `--version=`, so `--no-sound=0`
  // cannot be mistaken for turning the sound on. An unknown option is named with its value still
  // attached, as `--frob=1`.
  const BadCase cases[] = {
      {{"--fps="}, "--fps"},
      {{"--fps=0"}, "--fps"},
      {{"--headless", "--dump="}, "--dump"},
      {{"--headless", "--wav="}, "--wav"},
      {{"--opl=sb16"}, "sb16"},
      {{"--headless=yes"}, "--headless"},
      {{"--help=1"}, "--help"},
      {{"--version="}, "--version"},
      {{"--no-sound=0"}, "--no-sound"},
      {{"--frob=1"}, "--frob=1"},
      {{"-h=1"}, "-h=1"},
      {{"-"}, "'-'"},
      {{""}, "''"},
      {{"--fps=7\n0"}, "--fps"},
  };
  for (const BadCase& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_FALSE(r.options) << c.args.back();
    EXPECT_NE(r.error.find(c.names), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// The version has one source, the build's project(); --version and the
// first line of --help both show it.
TEST(ParseOptions, VersionComesFromTheBuildAndHeadsTheUsage) {
  const std::string version = fireintro_version;
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this prefix. The newline after the number keeps a longer version from passing.
  EXPECT_EQ(version_text().rfind("fireintro " + version + "\n", 0), 0u) << version_text();
  EXPECT_NE(version_text().find("GPLv3+"), std::string::npos);
  const std::string usage = usage_text();
  const std::string first_line = usage.substr(0, usage.find('\n'));
  EXPECT_EQ(first_line.rfind("fireintro " + version + ":", 0), 0u) << first_line;
  const auto r = parse_options({"--version"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_TRUE(r.options->version);
  EXPECT_FALSE(r.options->help);
}

// --opl's list names each of libadplug's cores once: a second name for the
// same core is shown as its alias, and every name the option takes is
// there exactly once. (That the aliases sound the same is the CLI test's.)
TEST(ParseOptions, EmulatorListShowsEachCoreOnceWithItsAliases) {
  // Cuts the list of names out of the help text: from "--opl NAME" to the next "one of" that ends
  // a line, then the single line after it. The 7 is the length of "one of" plus its newline.
  // Wrapping the list onto a second line would lose its tail here.
  const std::string usage = usage_text();
  const size_t opl = usage.find("--opl NAME");
  ASSERT_NE(opl, std::string::npos);
  const size_t list_start = usage.find("one of\n", opl);
  ASSERT_NE(list_start, std::string::npos);
  const size_t list_end = usage.find('\n', list_start + 7);
  const std::string list = usage.substr(list_start + 7, list_end - list_start - 7);
  EXPECT_NE(list.find("nuked (default)"), std::string::npos) << list;
  EXPECT_NE(list.find("dosbox (alias woody)"), std::string::npos) << list;
  EXPECT_NE(list.find("mame (alias emuopl)"), std::string::npos) << list;
  for (std::string_view name : adplug_emulator_names()) {
    // Word boundaries keep a name from being counted inside a longer word, as "ken" would be in
    // "taken".
    const std::regex word("\\b" + std::string(name) + "\\b");
    const auto count = std::distance(std::sregex_iterator(list.begin(), list.end(), word), std::sregex_iterator());
    EXPECT_EQ(count, 1) << name << " in: " << list;
    // The one match in the whole usage is the one already found in the list, so the names must
    // stay out of every other option's text.
    EXPECT_EQ(std::distance(std::sregex_iterator(usage.begin(), usage.end(), word), std::sregex_iterator()), 1)
        << name << " appears elsewhere in the usage too";
    EXPECT_TRUE(parse_options({"--opl", std::string(name)}).options) << name;
  }
  // Four cores: nothing else reads as a core of its own.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 3) << list;
}

// A second output of one kind would leave the first name unwritten without
// a word: it is refused, however the values are given.
TEST(ParseOptions, RefusesAnOutputGivenTwice) {
  // It is the repeat that is refused, not a difference: the second row names the same file twice.
  // The two spellings count as one option, and so do two recordings in different formats.
  const BadCase cases[] = {
      {{"--headless", "--wav", "a.wav", "--wav", "b.wav"}, "--wav"},
      {{"--headless", "--dro=a.dro", "--dro", "a.dro"}, "--dro"},
      {{"--record", "a.mp4", "--record=b.gif"}, "--record"},
      {{"--headless", "--dump", "one", "--dump", "two"}, "--dump"},
  };
  for (const BadCase& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_FALSE(r.options) << c.args.back() << " kept";
    EXPECT_NE(r.error.find(c.names), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("twice"), std::string::npos) << r.error;
  }
  // Each once is fine, and a switch given twice is still that switch.
  EXPECT_TRUE(parse_options({"--headless", "--wav", "a.wav", "--dro", "a.dro", "--dump", "d", "--record", "a.gif"}).options);
  EXPECT_TRUE(parse_options({"--stats", "--stats", "--no-sound", "--no-sound"}).options);
}

// What the usage marks "(headless)" is exactly what a window or terminal
// run refuses, option by option as the usage lists them.
TEST(ParseOptions, UsageMarksHeadlessExactlyWhatNeedsHeadless) {
  // A valid value for every option that takes one.
  const std::map<std::string, std::string> sample_values = {
      {"--fps", "35"},       {"--keys", "5"},   {"--dump", "frames"},  {"--volume", "50"},
      {"--opl", "mame"},     {"--wav", "a.wav"}, {"--dro", "a.dro"},   {"--record", "a.mp4"},
      {"--endscreen", "none"}, {"--terminal-graphics", "cells"}, {"--look", "crt"}, {"--scale", "integer"},
  };
  std::istringstream usage(usage_text());
  // "  --name VALUE    text", or a wide "  --name VALUE" with its text on
  // the next line.
  const std::regex row("  (?:-h, )?(--[a-z-]+)( [^ ]+)?(  +(.*))?");
  size_t rows = 0;
  for (std::string line; std::getline(usage, line);) {
    // Group 1 is the long name, group 2 the value with its leading space, group 3 the gap of two
    // or more spaces with the text, and group 4 the text alone. "  --name VALUE    text" gives
    // --name, " VALUE" and "text"; a row starting "-h, --help" gives just --help. Lines of any
    // other shape are skipped.
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    const std::string option = m[1];
    const bool takes_value = m[2].matched;
    std::string text = m[4];
    // A wide row has no text of its own, so its description is taken from the next line of the
    // same stream, which the loop then does not see again.
    if (!m[3].matched) std::getline(usage, text);
    // The npos test has to come first, since substr throws when its start lies past the end of the
    // text.
    const bool marked = text.find_first_not_of(' ') != std::string::npos &&
                        text.substr(text.find_first_not_of(' ')).starts_with("(headless)");
    ++rows;
    std::vector<std::string> args = {option};
    if (takes_value) {
      // A new option that takes a value stops here until the table above has a sample for it;
      // without the check, at() would throw.
      ASSERT_TRUE(sample_values.count(option)) << option << " needs a sample value in this test";
      args.push_back(sample_values.at(option));
    }
    const auto live = parse_options(args);
    // Holds both ways: a marked option must be refused live, and an unmarked one must be taken.
    EXPECT_EQ(!live.options, marked) << option << (marked ? " marked (headless) but taken live" : ": " + live.error);
    if (marked) {
      EXPECT_NE(live.error.find("needs --headless"), std::string::npos) << live.error;
    }
    if (option == "--terminal" || option == "--study") continue;  // neither is a headless run
    // The same option again with --headless in front: marked or not, it must now be accepted.
    args.insert(args.begin(), "--headless");
    const auto headless = parse_options(args);
    EXPECT_TRUE(headless.options) << option << ": " << headless.error;
  }
  // Guards the reading itself. If a row's layout stopped matching the pattern, its option would be
  // skipped without a failure, and only this count would tell. It changes with each option added
  // or removed.
  EXPECT_EQ(rows, 22u) << "every option of the usage was read";
}

// The names the options offer are the ones the chip's emulators are made
// from: each builds a core, and nothing else does.
TEST(ParseOptions, EveryOfferedEmulatorNameBuildsACore) {
  // Each chip is a temporary, gone before the next is made, so a core that runs one instance at a
  // time can be built here too.
  for (std::string_view name : opl_emulator_names) EXPECT_NE(make_adplug_emulator(name, 49716), nullptr) << name;
  // An unknown name yields null, the counterpart of --opl refusing the same name.
  EXPECT_EQ(make_adplug_emulator("sb16", 49716), nullptr);
}

// Study mode is the window's: with another front end, a recording or no
// pace it is refused, in one line naming it.
TEST(ParseOptions, StudyModeIsForTheWindowAlone) {
  ASSERT_TRUE(parse_options({"--study"}).options);
  EXPECT_TRUE(parse_options({"--study"}).options->study);
  EXPECT_FALSE(parse_options({}).options->study);
  EXPECT_TRUE(parse_options({"--study", "--fps", "35", "--no-sound"}).options);
  // The first row spells out its type so that the list's element type can be deduced; the bare
  // braces after it convert to that. Both orders of the options occur, and the error must name
  // --study either way.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--study", "--headless"},
                                              {"--terminal", "--study"}, {"--study", "--record", "x.webm"},
                                              {"--study", "--unpaced"}}) {
    const ParseResult r = parse_options(args);
    EXPECT_FALSE(r.options) << args[0] << " " << args[1];
    EXPECT_NE(r.error.find("--study"), std::string::npos) << r.error;
  }
  EXPECT_NE(usage_text().find("--study"), std::string::npos);
}
