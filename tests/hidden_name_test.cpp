// The hidden name a file in the making goes by, beside the name asked for:
// ".NAME.part-XXXXXX", NAME shortened to fit the folder's limit on a name
// (255 bytes here), and never inside a character of UTF-8, so that a
// listing during the run shows it whole.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/output_file.h"
#include "tests/support/temp_dir.h"

namespace {
std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}
}  // namespace

TEST(HiddenName, FitsTheFolderAndCutsOnlyBetweenCharacters) {
  TempDir dir;
  const int dir_fd = ::open(dir.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  // 255 bytes less the dot and ".part-XXXXXX" leave 242 for the name.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* what;
    std::string name, kept;
  };
  const Case cases[] = {
      {"a short name", "run.wav", "run.wav"},
      {"242 bytes, as many as there is room for", std::string(242, 'a'), std::string(242, 'a')},
      {"255 bytes", std::string(255, 'b'), std::string(242, 'b')},
      // Byte 242 of "x" and 125 two-byte characters is the second half of
      // the 121st character: the name keeps 120.
      {"accented, cut inside a character", "x" + repeated(e_acute, 125), "x" + repeated(e_acute, 120)},
      // "xy" first: byte 242 begins the 121st character, so 120 fit whole.
      {"accented, cut between characters", "xy" + repeated(e_acute, 125), "xy" + repeated(e_acute, 120)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hidden_name_for(dir_fd, c.name), "." + c.kept + ".part-XXXXXX") << c.what;
  }
  ::close(dir_fd);
}
