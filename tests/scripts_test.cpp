// The set-up script as a user without root meets it: packages missing, with
// and without sudo. The script reads what is installed through dpkg-query
// and who it runs as through id; stand-ins for both, and for sudo, on a PATH
// of the test's own, play those machines without touching the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
const fs::path install_deps = fs::path(FIREINTRO_SOURCE_DIR) / "scripts/install-deps";

// A PATH holding bash, grep and env, a dpkg-query that knows no package, an
// id that answers uid 1000 and, when asked, a sudo that notes its arguments.
struct StandIns {
  TempDir dir;
  fs::path bin = dir / "bin";

  explicit StandIns(bool with_sudo) {
    fs::create_directory(bin);
    for (const char* tool : {"bash", "grep", "env"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    write("dpkg-query", "exit 1\n");
    write("id", "echo 1000\n");
    if (with_sudo) write("sudo", "printf '%s\\n' \"$*\" >>\"" + (dir / "sudo.log").string() + "\"\n");
  }
  void write(const std::string& name, const std::string& body) {
    std::ofstream(bin / name) << "#!/usr/bin/bash\n" << body;
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  Ran run(const std::string& group) {
    return run_program({"/usr/bin/bash", install_deps.string(), group}, Output::separate,
                       ProgramSetup{.set = {{"PATH", bin.string()}}});
  }
};
}  // namespace

TEST(InstallDeps, WithoutSudoItPrintsTheOneAptGetLineAndExitsOne) {
  StandIns machine(/*with_sudo=*/false);
  const Ran ran = machine.run("build");
  EXPECT_EQ(ran.status, 1) << ran.errors;
  EXPECT_EQ(ran.output, "");
  // One line, naming the packages the build needs and no others.
  ASSERT_EQ(std::count(ran.errors.begin(), ran.errors.end(), '\n'), 1) << ran.errors;
  EXPECT_NE(ran.errors.find("apt-get install -y --no-install-recommends cmake ninja-build g++"), std::string::npos)
      << ran.errors;
  EXPECT_NE(ran.errors.find("libsdl2-dev"), std::string::npos) << ran.errors;
  for (const char* not_for_building : {"emscripten", "chromium", "nodejs", "libgtest-dev", "xvfb", "sudo:"})
    EXPECT_EQ(ran.errors.find(not_for_building), std::string::npos) << not_for_building << " in: " << ran.errors;
}

TEST(InstallDeps, WithSudoItUpdatesThenInstallsWhatTheGroupsNeed) {
  StandIns machine(/*with_sudo=*/true);
  const Ran ran = machine.run("web");
  EXPECT_EQ(ran.status, 0) << ran.errors;
  std::ifstream log(machine.dir / "sudo.log");
  std::string update, install;
  std::getline(log, update);
  std::getline(log, install);
  EXPECT_EQ(update, "apt-get update -qq");
  EXPECT_EQ(install, "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends emscripten nodejs");
}

TEST(InstallDeps, AGroupItDoesNotKnowIsRefused) {
  StandIns machine(/*with_sudo=*/false);
  const Ran ran = machine.run("everything");
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.errors.find("no group 'everything'"), std::string::npos) << ran.errors;
}

// What the programs under test keep in a home (a sound server's cookie, a
// shader cache, a terminal's settings) stays in the build: every test runs
// with a home, a runtime folder and XDG folders of the build's own.
TEST(TestEnvironment, HomeAndRuntimeFoldersAreTheBuildsOwn) {
  const fs::path tests_folder = FIREINTRO_TEST_SCRATCH;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    const fs::path relative = fs::path(value).lexically_relative(tests_folder);
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << name << "=" << value;
  }
  struct stat runtime {};
  ASSERT_EQ(stat(std::getenv("XDG_RUNTIME_DIR"), &runtime), 0);
  EXPECT_EQ(runtime.st_mode & 0777, 0700u) << "a runtime folder only its owner may enter";
}
