#include <gtest/gtest.h>

#include "options.h"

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
  EXPECT_EQ(headless.options->fps, 0);  // unpaced unless asked
}

TEST(ParseOptions, AcceptsEveryOption) {
  const auto r = parse_options({"--headless", "--fps", "35", "--keys", "1,1,50", "--dump", "out"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->fps, 35);
  EXPECT_EQ(r.options->keys, (std::vector<uint64_t>{1, 1, 50}));
  EXPECT_EQ(r.options->dump_dir, "out");
  EXPECT_EQ(parse_options({"--unpaced"}).options->fps, 0);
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
  for (const char* option : {"--fps", "--unpaced", "--headless", "--keys", "--dump", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}
