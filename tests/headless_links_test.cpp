// The headless front end shows nothing and plays nothing live: a program
// built on it loads no window or audio library (SDL, ALSA), so it runs on a
// machine that has none.
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "headless/headless.h"

namespace {
std::vector<std::string> loaded_libraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

TEST(HeadlessLinks, NoWindowOrAudioLibraryIsLoaded) {
  // The front end's code is in this program, not left out by the linker.
  volatile auto entry = &run_headless;
  ASSERT_NE(entry, nullptr);
  const std::vector<std::string> libraries = loaded_libraries();
  ASSERT_GT(libraries.size(), 1u) << "the C library at least";
  for (const std::string& name : libraries) {
    EXPECT_EQ(name.find("libSDL2"), std::string::npos) << name;
    EXPECT_EQ(name.find("libasound"), std::string::npos) << name;
  }
}
}  // namespace
