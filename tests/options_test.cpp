#include <gtest/gtest.h>

#include "app/options.h"

namespace {
struct BadCase {
  std::vector<std::string> args;
  std::string names;  // the error line must name this
};
}  // namespace

TEST(ParseOptions, Defaults) {
  const auto window = parse_options({});
  ASSERT_TRUE(window.options);
  EXPECT_FALSE(window.options->headless);
  EXPECT_EQ(window.options->fps, 70);
  EXPECT_FALSE(window.options->terminal);
  EXPECT_EQ(window.options->record_path, "");
  EXPECT_EQ(window.options->end_screen, EndScreenOutput::automatic);
  const auto headless = parse_options({"--headless"});
  ASSERT_TRUE(headless.options);
  EXPECT_FALSE(headless.options->paced);  // unpaced unless asked
  EXPECT_TRUE(parse_options({"--headless", "--fps", "30"}).options->paced);
}

TEST(ParseOptions, AcceptsEveryOption) {
  const auto r = parse_options({"--headless", "--fps", "35", "--keys", "1,1,50", "--dump", "out"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->fps, 35);
  EXPECT_EQ(r.options->keys, (std::vector<uint64_t>{1, 1, 50}));
  EXPECT_EQ(r.options->dump_dir, "out");
  EXPECT_FALSE(parse_options({"--unpaced"}).options->paced);
  const auto sound = parse_options({"--headless", "--volume", "0", "--opl", "dosbox", "--wav", "a.wav", "--dro", "a.dro"});
  ASSERT_TRUE(sound.options) << sound.error;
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
    const auto recorded = parse_options({"--record", file});
    ASSERT_TRUE(recorded.options) << file << ": " << recorded.error;
    EXPECT_EQ(recorded.options->record_path, file);
  }
  const auto headless_record = parse_options({"--headless", "--keys", "1", "--record", "a.gif"});
  ASSERT_TRUE(headless_record.options) << headless_record.error;
  EXPECT_EQ(headless_record.options->record_path, "a.gif");

  EXPECT_EQ(parse_options({"--headless", "--endscreen", "ansi"}).options->end_screen, EndScreenOutput::ansi);
  EXPECT_EQ(parse_options({"--endscreen", "none"}).options->end_screen, EndScreenOutput::none);

  const auto terminal = parse_options({"--terminal", "--fps", "35", "--endscreen", "none", "--record", "t.mp4"});
  ASSERT_TRUE(terminal.options) << terminal.error;
  EXPECT_TRUE(terminal.options->terminal);
  EXPECT_FALSE(terminal.options->headless);
  EXPECT_EQ(terminal.options->fps, 35);
  EXPECT_EQ(terminal.options->end_screen, EndScreenOutput::none);
  EXPECT_EQ(terminal.options->record_path, "t.mp4");
}

TEST(ParseOptions, RefusesBadInputWithOneLineNamingIt) {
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
      {{"--terminal", "--headless"}, "--terminal"},
      {{"--frob\nnicate"}, "--frob\\x0Anicate"},  // still one line
      {{"--fps", "7\r\n0"}, "7\\x0D\\x0A0"},
  };
  for (const BadCase& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_FALSE(r.options) << c.args[0];
    EXPECT_NE(r.error.find(c.names), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

TEST(ParseOptions, UsageDescribesEveryOption) {
  const std::string usage = usage_text();
  for (const char* option : {"--fps", "--unpaced", "--headless", "--keys", "--dump", "--no-sound", "--volume",
                             "--opl", "--wav", "--dro", "--record", "--endscreen", "--terminal", "--stats", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}
