// The output-file rule through its own calls, on Linux and on Windows: a
// file appears only when finished, replacing what was there in one step;
// a read-only file is refused; a device is written through, never
// replaced; long and non-ASCII names work as any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
// Names are UTF-8 in the program, whatever the system takes.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}
fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

void write_file(const fs::path& path, const std::string& bytes) {
  OutputFile file;
  std::string error;
  ASSERT_TRUE(open_output_file(file, utf8(path), Seeking::needed, error)) << error;
  ASSERT_TRUE(write_output(file, bytes.data(), bytes.size(), error)) << error;
  ASSERT_TRUE(finish_output_file(file, error)) << error;
}

TEST(OutputRule, AFileAppearsOnlyWhenFinishedAndReplacesTheOldInOneStep) {
  TempDir dir;
  const fs::path target = dir / "run.wav";
  write_file(target, "old");
  OutputFile file;
  std::string error;
  ASSERT_TRUE(open_output_file(file, utf8(target), Seeking::needed, error)) << error;
  ASSERT_TRUE(write_output(file, "new bytes", 9, error)) << error;
  // Meanwhile the old file stands; the new one has no name, or a hidden one
  // beside it (where the system has no unnamed files).
  EXPECT_EQ(read_file(target), "old");
  for (const std::string& name : dir.files())
    EXPECT_TRUE(name == "run.wav" || name.starts_with(".run.wav.part-")) << name;
  ASSERT_TRUE(finish_output_file(file, error)) << error;
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"run.wav"});
}

TEST(OutputRule, AnAbandonedFileLeavesTheOldOneAndNothingElse) {
  TempDir dir;
  const fs::path target = dir / "run.dro";
  write_file(target, "old");
  OutputFile file;
  std::string error;
  ASSERT_TRUE(open_output_file(file, utf8(target), Seeking::none, error)) << error;
  ASSERT_TRUE(write_output(file, "half", 4, error)) << error;
  abandon_output_file(file);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"run.dro"});
}

TEST(OutputRule, ALongNameInADeepFolderIsWrittenAsAnyOther) {
  TempDir dir;
  // Past Windows' 260 characters for a whole path, and a name of 200.
  fs::path asked = dir.path, deep = dir.path;
#ifdef _WIN32
  // The test's own calls need the prefix that lifts the limit; the rule
  // takes the name as a user gives it.
  deep = L"\\\\?\\" + fs::absolute(deep).make_preferred().wstring();
#endif
  for (int i = 0; i < 6; ++i) {
    asked /= std::string(40, static_cast<char>('a' + i));
    deep /= std::string(40, static_cast<char>('a' + i));
  }
  fs::create_directories(deep);
  const std::string name = std::string(200, 'x') + ".wav";
  write_file(asked / name, "deep");
  EXPECT_EQ(read_file(deep / name), "deep");
  EXPECT_FALSE(fs::exists(deep / hidden_name_for(-1, name)));
}

TEST(OutputRule, ANonAsciiNameIsTheNameGiven) {
  TempDir dir;
  const std::string name = "feu-\xC3\xA9t\xC3\xA9-\xE7\x81\xAB-\xF0\x9F\x94\xA5.wav";  // "feu-été-火-🔥.wav"
  write_file(dir.path / path_of(name), "utf-8");
  EXPECT_EQ(read_file(dir.path / path_of(name)), "utf-8");
  EXPECT_EQ(dir.files(), std::vector<std::string>{name});
}

TEST(OutputRule, AFolderNamedForAFileIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "frames");
  OutputFile file;
  std::string error;
  EXPECT_FALSE(open_output_file(file, utf8(dir / "frames"), Seeking::needed, error));
  EXPECT_EQ(error, "cannot write " + in_quotes(utf8(dir / "frames")) + ": that is a directory");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"frames"});
}

#ifdef _WIN32
TEST(OutputRule, AReadOnlyFileIsRefusedAsTheConsolesRedirectionRefusesIt) {
  TempDir dir;
  const fs::path target = dir / "kept.wav";
  write_file(target, "kept");
  fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  OutputFile file;
  std::string error;
  EXPECT_FALSE(open_output_file(file, utf8(target), Seeking::needed, error));
  EXPECT_EQ(error, "cannot write " + in_quotes(utf8(target)) + ": Permission denied");
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"kept.wav"});
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
}

// A device's name is the device in every folder: written through, and no
// file of that name is made or replaced.
TEST(OutputRule, ADeviceNameIsWrittenThroughInAnyFolderAndNeverReplaced) {
  TempDir dir;
  for (const std::string name : {"NUL", "nul.wav", "Nul "}) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(open_output_file(file, utf8(dir / name), Seeking::needed, error)) << name << ": " << error;
    EXPECT_TRUE(file.through) << name;
    ASSERT_TRUE(write_output(file, "gone", 4, error)) << error;
    ASSERT_TRUE(finish_output_file(file, error)) << error;
  }
  EXPECT_TRUE(dir.files().empty());
}
#else
TEST(OutputRule, ADeviceIsWrittenThroughAndNeverReplaced) {
  OutputFile file;
  std::string error;
  ASSERT_TRUE(open_output_file(file, "/dev/null", Seeking::none, error)) << error;
  EXPECT_TRUE(file.through);
  ASSERT_TRUE(write_output(file, "gone", 4, error)) << error;
  ASSERT_TRUE(finish_output_file(file, error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
#endif
}  // namespace
