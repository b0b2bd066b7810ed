// The program as it is installed: the Debian package that `cpack -G DEB`
// makes, unpacked into a scratch root, and `cmake --install` into a scratch
// prefix. Each must hold the program, its manual page, desktop entry,
// icons, README and licence, and the program must run from there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/version.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
constexpr int icon_sizes[] = {16, 32, 48, 64, 128, 256};

// Every file the install puts in, relative to its prefix (/usr in the
// package), with the Debian layout's places for the documents.
std::vector<std::string> installed_files() {
  std::vector<std::string> files = {
      "bin/fireintro",
      "share/man/man1/fireintro.1.gz",
      "share/applications/fireintro.desktop",
      "share/doc/fireintro/README.md",
      "share/doc/fireintro/copyright",
      "share/doc/fireintro/LICENSE",
      "share/doc/fireintro/changelog.gz",
  };
  for (int size : icon_sizes)
    files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/fireintro.png");
  return files;
}

// A fresh folder of our own, removed after.
using ScratchDir = TempDir;

// A PNG's width and height from its header, or (0, 0).
std::pair<uint32_t, uint32_t> png_size(const fs::path& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// Checks an installed tree under `prefix` and runs its program.
void expect_installed_tree(const fs::path& prefix) {
  for (const std::string& file : installed_files()) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  const fs::path program = prefix / "bin/fireintro";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);

  const Ran version = run_program({program.string(), "--version"}, Output::with_errors);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("fireintro " + std::string(fireintro_version) + "\n", 0), 0u) << version.output;
  // The song and the fonts are in the program: a whole run needs no file
  // from the build.
  const Ran run = run_program({program.string(), "--headless", "--keys", "20"}, Output::with_errors);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");

  for (int size : icon_sizes) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(prefix / "share/icons/hicolor" / dir / "apps/fireintro.png"),
              std::make_pair(uint32_t(size), uint32_t(size)))
        << dir;
  }
  const std::string copyright = read_file(prefix / "share/doc/fireintro/copyright");
  EXPECT_NE(copyright.find("License: GPL-3+"), std::string::npos);
  EXPECT_NE(read_file(prefix / "share/doc/fireintro/LICENSE").find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
  EXPECT_NE(read_file(prefix / "share/doc/fireintro/LICENSE").find("Version 3, 29 June 2007"), std::string::npos);
}

// The package, made once for all the tests below.
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = new ScratchDir;
    ASSERT_FALSE(scratch->path.empty());
    const fs::path out = scratch->path / "out";
    const Ran made = run_program({"cpack", "-G", "DEB", "--config", std::string(FIREINTRO_BUILD_DIR) + "/CPackConfig.cmake",
                                  "-B", out.string()},
                                 Output::with_errors);
    ASSERT_EQ(made.status, 0) << made.output;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << made.output;
    root = scratch->path / "root";
    const Ran unpacked = run_program({"dpkg", "-x", deb.string(), root.string()}, Output::with_errors);
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  void SetUp() override {
    if (deb.empty() || root.empty()) GTEST_SKIP() << "no package was made";
  }
  static std::string field(const std::string& name) {
    std::string value = run_program({"dpkg-deb", "--field", deb.string(), name}, Output::with_errors).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static inline ScratchDir* scratch = nullptr;
  static inline fs::path deb, root;
};

// Runs `tool` on `file` with standard output into `output`, a file of the
// scratch folder; gives what the tool wrote on standard error and its exit
// code.
Ran errors_of(const std::vector<std::string>& tool, const fs::path& file, const fs::path& output) {
  std::string command = "\"$0\"";
  for (size_t i = 1; i < tool.size(); ++i) command += " '" + tool[i] + "'";
  command += " \"$1\" 2>&1 >\"$2\"";
  return run_program({"sh", "-c", command, tool[0], file.string(), output.string()},
                     Output::with_errors, ProgramSetup{.set = {{"LC_ALL", "C"}, {"MANWIDTH", "80"}}});
}
}  // namespace

TEST_F(DebianPackage, HoldsTheProgramAndItsFilesUnderUsrAndRunsFromThere) {
  // Nothing outside /usr: a package that unpacks into the root.
  for (const auto& entry : fs::directory_iterator(root)) EXPECT_EQ(entry.path().filename(), "usr");
  expect_installed_tree(root / "usr");
}

TEST_F(DebianPackage, NamesItselfWithTheBuildsVersionAndItsLibraries) {
  EXPECT_EQ(field("Package"), "fireintro");
  EXPECT_EQ(field("Version"), fireintro_version);
  const std::string depends = field("Depends");
  // The shared libraries the program links, as dpkg-shlibdeps finds them.
  for (const char* library : {"libc6", "libstdc++6", "libsdl2-2.0-0", "libadplug-", "libpng16-16", "libsndfile1"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  // Only what was found: no development packages.
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
}

TEST_F(DebianPackage, LintianFindsNoErrorAndTheHardeningIsIn) {
  // Informational tags too (-I): the hardening checks are among them.
  // lintian leaves files in its temporary folder: ours, removed after.
  const Ran lintian = run_program({"lintian", "-I", "--tag-display-limit", "0", deb.string()}, Output::with_errors,
                                  ProgramSetup{.set = {{"LC_ALL", "C"}, {"TMPDIR", scratch->path.string()}}});
  ASSERT_NE(lintian.status, 127) << "lintian is not installed";
  std::istringstream lines(lintian.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    for (const char* tag : {"hardening-no-bindnow", "hardening-no-relro", "hardening-no-pie"})
      EXPECT_EQ(line.find(tag), std::string::npos) << line;
#ifdef FIREINTRO_FORTIFIED  // not in a sanitizer's build, which checks the calls its own way
    EXPECT_EQ(line.find("hardening-no-fortify-functions"), std::string::npos) << line;
#endif
  }
  EXPECT_EQ(field("Section"), "video");
}

TEST_F(DebianPackage, ManualPageFormatsWithoutWarningsAndDescribesEveryOption) {
  const fs::path page = root / "usr/share/man/man1/fireintro.1.gz";
  const fs::path text = scratch->path / "man.txt";
  const Ran man = errors_of({"man", "--warnings", "-l"}, page, text);
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.output, "") << "man's warnings";
  const std::string shown = read_file(text);
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.find("fireintro " + std::string(fireintro_version)), std::string::npos) << "the version in the footer";
  // Every option that --help lists has an entry of its own: a heading line
  // in the OPTIONS section, indented as man sets them.
  const std::string help = run_program({(root / "usr/bin/fireintro").string(), "--help"}, Output::with_errors).output;
  int options = 0;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    // "  -h, --help       show this text": the names before the description.
    std::istringstream names(line.substr(0, line.find("  ", 2)));
    for (std::string name; names >> name;) {
      if (name.back() == ',') name.pop_back();
      if (name[0] != '-') continue;
      ++options;
      const std::regex heading("\n {7}(-h, )?" + name + "[ ,\n]");
      EXPECT_TRUE(std::regex_search(shown, heading)) << name << " has no entry in the manual page";
    }
  }
  EXPECT_GE(options, 17);
  for (const char* section : {"SYNOPSIS", "OPTIONS", "KEYS", "EXIT STATUS", "FILES", "ENVIRONMENT"})
    EXPECT_NE(shown.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  // What the program does that a user must be told, each in its section:
  // the text from the heading to the next one, as one line of words.
  struct Statement {
    const char* section;
    const char* words;
  };
  const Statement statements[] = {
      {"KEYS", "Ctrl+Z (Terminal.) Suspends the run"},
      {"EXIT STATUS", "two outputs that name the same file"},
      {"FILES", "is never replaced"},
      {"FILES", "/dev/stdout"},
  };
  for (const Statement& st : statements) {
    const size_t start = shown.find(std::string("\n") + st.section + "\n");
    ASSERT_NE(start, std::string::npos) << st.section;
    std::smatch next;
    const std::string rest = shown.substr(start + 1);
    const std::string section = std::regex_search(rest.begin() + 1, rest.end(), next, std::regex("\n[A-Z][A-Z ]+\n"))
                                    ? rest.substr(0, static_cast<size_t>(next.position(0)) + 1)
                                    : rest;
    const std::string words =
        std::regex_replace(std::regex_replace(section, std::regex("-\n\\s*"), ""), std::regex("\\s+"), " ");
    EXPECT_NE(words.find(st.words), std::string::npos) << st.section << " does not say \"" << st.words << "\": " << words;
  }
}

TEST_F(DebianPackage, DesktopEntryValidatesAndStartsTheWindowWithTheIcon) {
  const fs::path entry = root / "usr/share/applications/fireintro.desktop";
  const fs::path output = scratch->path / "validate.txt";
  const Ran validate = errors_of({"desktop-file-validate"}, entry, output);
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.output + read_file(output), "") << "desktop-file-validate's complaints";
  const std::string text = read_file(entry);
  // The program on the PATH the package puts it in, in a window, with the
  // icon the package installs.
  for (const char* line : {"\nExec=fireintro\n", "\nTerminal=false\n", "\nIcon=fireintro\n", "\nType=Application\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(CmakeInstall, PutsTheProgramAndItsFilesInAPrefixAndRunsFromThere) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  const fs::path prefix = scratch.path / "prefix";
  const Ran installed = run_program({"cmake", "--install", FIREINTRO_BUILD_DIR, "--prefix", prefix.string()},
                                    Output::with_errors);
  ASSERT_EQ(installed.status, 0) << installed.output;
  expect_installed_tree(prefix);
}
