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
  const auto headless = parse_options({"--headless"});
  ASSERT_TRUE(headless.options);
  EXPECT_FALSE(headless.options->paced);  // unpaced unless asked
  EXPECT_TRUE(parse_options({"--headless", "--fps", "30"}).options->paced);
}

TEST(ParseOptions, HeadlessWritesAtTheNominalRateAsFastAsItCanUnlessPaced) {
  struct Case {
    std::vector<std::string> args;
    bool paced;
  };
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
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const auto r = parse_options(c.args);
    ASSERT_TRUE(r.options) << line << r.error;
    EXPECT_EQ(r.options->paced, c.paced) << line;
  }
  // The nominal rate is kept when the run is not paced by it.
  EXPECT_EQ(parse_options({"--headless", "--fps", "35", "--wav", "a.wav"}).options->fps, 35);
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
  for (const char* option : {"--fps", "--unpaced", "--paced", "--headless", "--keys", "--dump", "--no-sound", "--volume",
                             "--opl", "--wav", "--dro", "--record", "--endscreen", "--terminal", "--stats", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}
