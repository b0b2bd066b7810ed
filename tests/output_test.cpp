// What the run's outputs do to the names they are given: a regular file
// is replaced only when complete, a link is followed, a device or FIFO is
// never replaced, two outputs never share a file, and every failure is one
// line that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
// A temporary folder whose names come back as strings, for arguments.
struct Scratch {
  TempDir dir;
  const fs::path& path = dir.path;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::vector<std::string> names() const { return dir.files(); }
};

bool is_root() { return ::geteuid() == 0; }

// The null and full devices, made in the scratch folder (root only).
bool make_device(const std::string& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) == 0;
}

int line_count(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Runs the program with standard output into `stdout_fd`; Ran::output
// holds what it wrote to standard error.
Ran run_with_stdout(const std::vector<std::string>& args, int stdout_fd, ProgramSetup setup = {}) {
  setup.output_to = stdout_fd;
  return run_program(args, Output::with_errors, setup);
}

// Every output option of one file, with the name its file is given under
// `dir`. A dump, a folder of files, has tests of its own (Dumps.*).
struct OutputCase {
  const char* option;
  const char* file;  // the name the output is written under
  bool streams;      // written front to back: a FIFO takes it
};
const OutputCase output_cases[] = {
    {"--wav", "out.wav", false},
    {"--dro", "out.dro", true},
    {"--record", "out.gif", true},
};
// And the dump, by one of the files it writes, where it fails as they do.
const OutputCase every_output[] = {
    output_cases[0],
    output_cases[1],
    output_cases[2],
    {"--dump", "frame-000001.png", true},
};

std::vector<std::string> arguments(const OutputCase& c, const Scratch& dir) {
  std::vector<std::string> args = {binary(), "--headless", "--keys", "2"};
  if (std::string(c.option) == "--dump")
    args.insert(args.end(), {"--dump", dir.path.string()});
  else
    args.insert(args.end(), {c.option, dir / c.file});
  return args;
}
}  // namespace

TEST(OutputNames, ALinkIsFollowedAndStaysALink) {
  for (const OutputCase& c : output_cases) {
    Scratch dir;
    fs::create_directories(dir.path / "elsewhere");
    const std::string real = (dir.path / "elsewhere" / c.file).string();
    { std::ofstream(real) << "old"; }
    fs::create_symlink(real, dir / c.file);
    const Ran ran = run_program(arguments(c, dir), Output::with_errors);
    EXPECT_EQ(ran.status, 0) << c.option << ": " << ran.output;
    EXPECT_TRUE(fs::is_symlink(dir / c.file)) << c.option << ": the link is not replaced";
    EXPECT_NE(read_file(real), "old") << c.option << ": the file it points at has the output";
    EXPECT_GT(fs::file_size(real), 16u) << c.option;
    std::vector<std::string> hidden;
    for (const auto& e : fs::directory_iterator(dir.path / "elsewhere"))
      if (e.path().filename().string().starts_with(".")) hidden.push_back(e.path().filename().string());
    EXPECT_TRUE(hidden.empty()) << c.option << ": no temporary file left beside the target";
  }
}

TEST(OutputNames, AFileReplacedKeepsItsPermissions) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0664}}) {
    for (const OutputCase& c : output_cases) {
      Scratch dir;
      const std::string file = dir / c.file;
      { std::ofstream(file) << "old"; }
      ASSERT_EQ(::chmod(file.c_str(), mode), 0);
      const Ran ran = run_program(arguments(c, dir), Output::with_errors);
      EXPECT_EQ(ran.status, 0) << c.option << ": " << ran.output;
      EXPECT_NE(read_file(file), "old") << c.option;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.option;
      EXPECT_EQ(st.st_mode & 07777, mode) << c.option;
    }
  }
}

TEST(OutputNames, ADeviceIsWrittenThroughAndNeverReplaced) {
  if (!is_root()) GTEST_SKIP() << "making device nodes needs root";
  for (const OutputCase& c : output_cases) {
    Scratch dir;
    ASSERT_TRUE(make_device(dir / c.file, 3)) << "mknod null";
    const Ran ran = run_program(arguments(c, dir), Output::with_errors);
    EXPECT_EQ(ran.status, 0) << c.option << ": " << ran.output;
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.option << ": the device is still a device";
  }
}

TEST(OutputNames, AFullDeviceIsOneLineWithTheReasonAndExitOne) {
  if (!is_root()) GTEST_SKIP() << "making device nodes needs root";
  for (const OutputCase& c : output_cases) {
    Scratch dir;
    ASSERT_TRUE(make_device(dir / c.file, 7)) << "mknod full";
    const Ran ran = run_program(arguments(c, dir), Output::with_errors);
    EXPECT_EQ(ran.status, 1) << c.option;
    EXPECT_EQ(line_count(ran.output), 1) << c.option << ": " << ran.output;
    EXPECT_NE(ran.output.find("fireintro: cannot write '" + (dir / c.file) + "': "), std::string::npos)
        << c.option << ": " << ran.output;
    EXPECT_NE(ran.output.find("No space left on device"), std::string::npos) << c.option << ": " << ran.output;
  }
}

TEST(OutputNames, AFifoTakesWhatStreamsAndRefusesWhatMustSeek) {
  for (const OutputCase& c : output_cases) {
    Scratch dir;
    ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);
    // A reader on the other end, as `--wav >(...)` would have.
    std::string received;
    std::thread reader([&] {
      const int fd = ::open((dir / c.file).c_str(), O_RDONLY);
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
      ::close(fd);
    });
    const Ran ran = run_program(arguments(c, dir), Output::with_errors);
    if (!c.streams) {
      // Nobody opens the FIFO: let the reader go.
      const int fd = ::open((dir / c.file).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    reader.join();
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.option << ": the FIFO is still a FIFO";
    if (c.streams) {
      EXPECT_EQ(ran.status, 0) << c.option << ": " << ran.output;
      EXPECT_GT(received.size(), 16u) << c.option;
    } else {
      EXPECT_EQ(ran.status, 1) << c.option;
      EXPECT_EQ(line_count(ran.output), 1) << c.option << ": " << ran.output;
      EXPECT_NE(ran.output.find("cannot write '" + (dir / c.file) + "': "), std::string::npos) << ran.output;
    }
  }
}

TEST(OutputNames, AnMp4IsRefusedAnythingButAFileOfItsOwn) {
  // Its index goes in front once the rest is written: a device, a FIFO or
  // standard output cannot take it, and nothing is started.
  Scratch dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  std::vector<std::string> names = {dir / "fifo.mp4"};
  if (is_root() && make_device(dir / "null.mp4", 3)) names.push_back(dir / "null.mp4");
  for (const std::string& name : names) {
    const Ran ran = run_program({binary(), "--headless", "--keys", "2", "--record", name}, Output::with_errors);
    EXPECT_EQ(ran.status, 1) << name;
    EXPECT_EQ(line_count(ran.output), 1) << ran.output;
    EXPECT_EQ(ran.output.rfind("fireintro: cannot write '" + name + "': ", 0), 0u) << ran.output;
  }
}

TEST(OutputNames, StandardOutputTakesAStreamingFormat) {
  Scratch dir;
  const int fd = ::open((dir / "captured.dro").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "2", "--dro", "-"}, fd);
  ::close(fd);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(read_file(dir / "captured.dro").substr(0, 8), "DBRAWOPL");
}

TEST(OutputNames, ATerminalIsRefusedAndGetsNothing) {
  // A pseudo-terminal of the test's own stands for the user's.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // A recording's format is in its name: a link named for it leads there.
  Scratch dir;
  fs::create_symlink(terminal, dir / "terminal.gif");
  struct Case {
    const char* option;
    std::string name, named;  // as given, and as the message names it
  };
  const Case cases[] = {
      {"--wav", "-", "standard output"},
      {"--dro", "-", "standard output"},
      {"--dro", terminal, "'" + terminal + "'"},
      {"--record", dir / "terminal.gif", "'" + dir / "terminal.gif" + "'"},
  };
  for (const Case& c : cases) {
    const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "2", c.option, c.name}, slave);
    EXPECT_EQ(ran.status, 1) << c.option;
    EXPECT_EQ(ran.output, "fireintro: cannot write " + c.named + ": it is a terminal; send it to a file or a pipe\n")
        << c.option;
  }
  char byte;
  EXPECT_EQ(::read(master, &byte, 1), -1) << "nothing reached the terminal";
  ::close(slave);
  ::close(master);
}

TEST(OutputNames, ANameLeadingToAPipeThroughProcIsWrittenThrough) {
  // /dev/stdout and /dev/fd/N (as `>(...)` gives) lead through /proc to a
  // pipe that no path names; so does a link to them.
  struct Case {
    const char* option;
    const char* link;  // the link in the scratch folder; empty: /dev/stdout itself
    bool streams;
    const char* starts_with;  // what the reader gets first, when it streams
  };
  const Case cases[] = {
      {"--dro", "", true, "DBRAWOPL"},
      {"--dro", "out.dro", true, "DBRAWOPL"},
      {"--record", "out.gif", true, "GIF89a"},
      {"--wav", "", false, ""},
      {"--wav", "out.wav", false, ""},
  };
  for (const Case& c : cases) {
    Scratch dir;
    std::string name = "/dev/stdout";
    if (*c.link) {
      name = dir / c.link;
      fs::create_symlink("/proc/self/fd/1", name);
    }
    SCOPED_TRACE(std::string(c.option) + " " + name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::string received;
    std::thread reader([&] {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
    });
    const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "2", c.option, name}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    reader.join();
    ::close(pipe_fds[0]);
    EXPECT_EQ(line_count(ran.output), c.streams ? 0 : 1) << ran.output;
    if (c.streams) {
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_EQ(received.substr(0, std::string(c.starts_with).size()), c.starts_with);
    } else {
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.output, "fireintro: cannot write '" + name + "': this format needs a file it can seek in, not a pipe\n");
      EXPECT_TRUE(received.empty());
    }
    if (*c.link) {
      EXPECT_TRUE(fs::is_symlink(name)) << "the link stays";
    }
  }
}

TEST(StandardOutput, AFormatThatFillsInItsHeaderNeedsAFileFromItsStart) {
  // Standard output into a file that holds something already, appended to
  // or written after it, would lose the header or what came before.
  struct Case {
    const char* what;
    int flags;
    bool after_old_text;  // written after the old text, not over it
    bool works;
  };
  const Case cases[] = {
      {"appended to", O_WRONLY | O_APPEND, true, false},
      {"after its first bytes", O_WRONLY, true, false},
      {"from its start", O_WRONLY | O_TRUNC, false, true},
  };
  const std::string old_text = "hello\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    const std::string file = dir / "out.wav";
    { std::ofstream(file) << old_text; }
    const int fd = ::open(file.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    if (c.after_old_text) {
      ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(old_text.size()));
    }
    const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "2", "--wav", "-"}, fd);
    ::close(fd);
    const std::string written = read_file(file);
    if (c.works) {
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_EQ(written.substr(0, 4), "RIFF");
      EXPECT_GT(written.size(), 44u);
    } else {
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(line_count(ran.output), 1) << ran.output;
      EXPECT_EQ(ran.output.rfind("fireintro: cannot write standard output: ", 0), 0u) << ran.output;
      EXPECT_EQ(written, old_text) << "the file is as it was";
    }
  }
}

TEST(OutputNames, TwoOutputsOnOneFileAreRefusedBeforeTheRun) {
  Scratch dir;
  fs::create_symlink(dir / "real.wav", dir / "link.wav");
  const std::vector<std::vector<std::string>> cases = {
      {"--wav", dir / "x", "--dro", dir / "x"},
      {"--record", dir / "x.gif", "--wav", dir / "x.gif"},
      {"--wav", dir / "link.wav", "--dro", dir / "real.wav"},
      {"--wav", dir / "sub/../x.wav", "--record", dir / "x.wav.gif", "--dro", dir / "x.wav"},
      {"--dump", dir / "frames", "--wav", dir / "frames/frame-000002.png"},
      {"--dump", dir / "frames", "--dro", dir / "frames/endscreen.bin"},
      {"--dump", dir / "frames", "--wav", dir / "frames"},
      {"--dump", dir / "frames", "--dro", dir / "frames/frame-1000000.png"},
      // Standard output, by "-" and by a name that leads to it.
      {"--dro", "-", "--record", dir / "stdout.gif"},
  };
  fs::create_symlink("/proc/self/fd/1", dir / "stdout.gif");
  fs::create_directories(dir.path / "sub");
  for (const auto& outputs : cases) {
    std::vector<std::string> args = {binary(), "--headless", "--keys", "2"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const Ran ran = run_program(args, Output::with_errors);
    EXPECT_EQ(ran.status, 2) << outputs[1] << " / " << outputs[3];
    EXPECT_EQ(line_count(ran.output), 1) << ran.output;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.wav", "stdout.gif", "sub"})) << "nothing written: " << ran.output;
  }
}

TEST(StandardOutput, AWriteErrorIsReportedWithExitOne) {
  const std::vector<std::vector<std::string>> cases = {
      {binary(), "--headless", "--keys", "2", "--endscreen", "ansi"},
      {binary(), "--help"},
      {binary(), "--version"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    if (is_root()) {
      Scratch dir;
      ASSERT_TRUE(make_device(dir / "full", 7));
      const int fd = ::open((dir / "full").c_str(), O_WRONLY);
      const Ran ran = run_with_stdout(args, fd);
      ::close(fd);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.output, "fireintro: cannot write standard output: No space left on device\n");
    }
    // A reader that went away, with SIGPIPE ignored as some shells leave it.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    const Ran ran = run_with_stdout(args, pipe_fds[1], {.ignored_signals = {SIGPIPE}});
    ::close(pipe_fds[1]);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "fireintro: cannot write standard output: Broken pipe\n");
  }
}

TEST(StandardOutput, AReaderThatWentAwayLeavesNoUnfinishedRecording) {
  // The capture goes to standard output at the end, while the recording is
  // still being made. With SIGPIPE at its default or ignored, the write
  // into a pipe whose reader went away is the error it is: one line, exit
  // 1, and the recording's unfinished file goes.
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    Scratch dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "30", "--record", dir / "run.gif", "--dro", "-"},
                                    pipe_fds[1], {.ignored_signals = ignored ? std::vector{SIGPIPE} : std::vector<int>{}});
    ::close(pipe_fds[1]);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "fireintro: cannot write standard output: Broken pipe\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a stray encoder to write, were one left
    EXPECT_TRUE(dir.names().empty()) << "left behind: " << dir.names().front();
  }
}

TEST(OutputErrors, AFullDiskDuringADumpIsOneLineAndLeavesNothing) {
  Scratch dir;
  const std::string frames = dir / "frames";
  // A file size limit stands in for a full disk: writes past it fail.
  const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "300", "--dump", frames}, 1, {.file_size_limit = 4000});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(line_count(ran.output), 1) << ran.output;
  EXPECT_EQ(ran.output.find("libpng"), std::string::npos) << "no library's own line: " << ran.output;
  EXPECT_NE(ran.output.find("fireintro: cannot write '" + frames + "/frame-"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("File too large"), std::string::npos) << ran.output;
  // A dump appears only when complete: not a frame of it is left, nor its
  // hidden folder.
  EXPECT_TRUE(dir.names().empty()) << "left behind: " << dir.names().front();
}

TEST(OutputErrors, EveryWriterGivesItsReasonAndEscapesThePath) {
  for (const OutputCase& c : every_output) {
    Scratch dir;
    // A folder that is a file: no write can go below it, not even root's.
    const fs::path not_a_folder = dir.path / "plain\x1b[31m";
    { std::ofstream(not_a_folder) << "x"; }
    std::vector<std::string> args = {binary(), "--headless", "--keys", "2"};
    if (std::string(c.option) == "--dump")
      args.insert(args.end(), {"--dump", (not_a_folder / "frames").string()});
    else
      args.insert(args.end(), {c.option, (not_a_folder / c.file).string()});
    const Ran ran = run_program(args, Output::with_errors);
    EXPECT_EQ(ran.status, 1) << c.option;
    EXPECT_EQ(line_count(ran.output), 1) << c.option << ": " << ran.output;
    EXPECT_NE(ran.output.find("fireintro: cannot write '" + (dir / "plain\\x1B[31m")), std::string::npos)
        << c.option << ": " << ran.output;
    EXPECT_NE(ran.output.find("Not a directory"), std::string::npos) << c.option << ": " << ran.output;
  }
}

TEST(OutputErrors, TheDumpFolderIsMadeFirstAndGoesAgainWhenTheRunCannotStart) {
  for (const OutputCase& c : output_cases) {
    if (std::string(c.option) == "--dump") continue;
    Scratch dir;
    const std::string frames = dir / "new/frames";
    const Ran ran = run_program({binary(), "--headless", "--keys", "2", "--dump", frames, c.option,
                                 dir / ("no-such-folder/" + std::string(c.file))},
                                Output::with_errors);
    EXPECT_EQ(ran.status, 1) << c.option;
    EXPECT_EQ(line_count(ran.output), 1) << c.option << ": " << ran.output;
    EXPECT_NE(ran.output.find("No such file or directory"), std::string::npos) << c.option << ": " << ran.output;
    EXPECT_TRUE(dir.names().empty()) << c.option << ": left behind: " << dir.names().front();
    // An output may go into the folder the dump makes.
    const std::string inside = frames + "/" + c.file;
    const Ran works = run_program({binary(), "--headless", "--keys", "2", "--dump", frames, c.option, inside},
                                  Output::with_errors);
    EXPECT_EQ(works.status, 0) << c.option << ": " << works.output;
    EXPECT_TRUE(fs::exists(inside)) << c.option;
  }
}

TEST(OutputErrors, LibrariesKeepTheirChatterUnlessAskedFor) {
  // A display that is not there, and no runtime folder: the display
  // libraries have things to say; the program has one line.
  // A sanitized build's leak checker reports its suppressions at exit:
  // that is the test harness's chatter, not the program's.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string leak_options = std::string(lsan ? lsan : "") + ":print_suppressions=0";
  const ProgramSetup env{.unset = {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                         .set = {{"DISPLAY", ":65000"}, {"SDL_AUDIODRIVER", "dummy"}, {"LSAN_OPTIONS", leak_options}}};
  const std::string ours = "fireintro: cannot open a window (display ':65000': " + std::string(std::strerror(ECONNREFUSED)) +
                           ") and there is no terminal to draw in; try --headless\n";
  const Ran quiet = run_program({binary(), "--no-sound"}, Output::with_errors, env);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.output, ours);
  const Ran verbose = run_program({binary(), "--no-sound", "--verbose"}, Output::with_errors, env);
  EXPECT_EQ(verbose.status, 1);
  ASSERT_GE(verbose.output.size(), ours.size());
  EXPECT_EQ(verbose.output.substr(verbose.output.size() - ours.size()), ours) << "our line comes last";
}

// --- where an output goes: moved folders, long names, other users ------------

namespace {
// Whether a folder holds a hidden entry (an output's unfinished temporary).
bool holds_hidden(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(".")) return true;
  return false;
}

// What each format's file begins with.
std::string magic_of(const std::string& option) {
  if (option == "--wav") return "RIFF";
  if (option == "--dro") return "DBRAWOPL";
  return "GIF89a";
}

// A user and a group no account has, for a child to run as: no system
// file is changed to make them.
struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
};
OtherUser unused_user() {
  OtherUser u;
  for (uid_t id = 61000; id < 65000; ++id)
    if (!::getpwuid(id) && !::getgrgid(id)) return {id, id};
  return u;
}

// The child's setup that makes it that user, groups and all.
auto as_user(OtherUser u) {
  return [u] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(u.gid, u.gid, u.gid) != 0 || ::setresuid(u.uid, u.uid, u.uid) != 0)
      ::_exit(126);
  };
}

// A name of `length` bytes that ends in `ext`.
std::string name_of_length(size_t length, const std::string& ext) { return std::string(length - ext.size(), 'n') + ext; }
}  // namespace

TEST(OutputFolders, AnOutputWhoseFolderIsMovedIsFinishedWhereTheFolderWent) {
  for (const OutputCase& c : every_output) {
    SCOPED_TRACE(c.option);
    Scratch dir;
    fs::create_directories(dir.path / "out");
    const bool dump = std::string(c.option) == "--dump";
    const std::string name = dump ? "frames" : c.file;
    Program program;
    ASSERT_TRUE(program.start({binary(), "--headless", "--paced", "--keys", "60", c.option, dir / ("out/" + name)},
                              {.errors_to = dir / "errors.txt"}));
    // Moved while the output is in the making: a hidden folder for a dump,
    // an unnamed file for the others.
    ASSERT_TRUE(wait_for([&] { return holds_hidden(dir.path / "out") || unnamed_file_in(dir.path / "out"); }));
    fs::rename(dir.path / "out", dir.path / "moved");
    EXPECT_EQ(program.exit_code_within(std::chrono::seconds(60)), 0);
    EXPECT_EQ(read_file(dir / "errors.txt"), "");
    EXPECT_FALSE(fs::exists(dir.path / "out"));
    EXPECT_FALSE(holds_hidden(dir.path / "moved")) << "nothing unfinished is left";
    const fs::path finished = dir.path / "moved" / name;
    if (dump) {
      EXPECT_TRUE(fs::exists(finished / "frame-000001.png"));
      EXPECT_TRUE(fs::exists(finished / "endscreen.png"));
    } else {
      EXPECT_EQ(read_file(finished.string()).substr(0, magic_of(c.option).size()), magic_of(c.option));
    }
  }
}

TEST(OutputNames, ANameAsLongAsTheFolderTakesIsWritten) {
  // 255 bytes is the longest name a folder takes; the hidden temporary
  // must fit beside it whatever the name's length, in bytes of UTF-8 too.
  for (const OutputCase& c : every_output) {
    const bool dump = std::string(c.option) == "--dump";
    const std::string ext = dump ? "" : fs::path(c.file).extension().string();
    std::vector<std::string> names;
    for (const size_t length : {243u, 250u, 255u}) names.push_back(name_of_length(length, ext));
    // "é" is two bytes: the shortened name must not end inside one.
    std::string accented = "x";
    for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
    names.push_back(accented + ext);
    for (std::string& name : names) {
      if (name.size() > 255) name.resize(255);
      SCOPED_TRACE(std::string(c.option) + " of " + std::to_string(name.size()) + " bytes");
      Scratch dir;
      const Ran ran = run_program({binary(), "--headless", "--keys", "2", c.option, dir / name}, Output::with_errors);
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_EQ(dir.names(), std::vector<std::string>{name});
      if (dump)
        EXPECT_TRUE(fs::exists(dir.path / name / "endscreen.png"));
      else
        EXPECT_EQ(read_file(dir / name).substr(0, magic_of(c.option).size()), magic_of(c.option));
    }
  }
}

TEST(OutputLinks, ALinkInASharedStickyFolderIsFollowedOnlyAsTheKernelWould) {
  if (!is_root()) GTEST_SKIP() << "a link of another user's is made by root";
  const OtherUser other = unused_user();
  ASSERT_NE(other.uid, 0u);
  // The kernel's rule (fs.protected_symlinks): in a sticky world-writable
  // folder a link is followed only by its owner, or when the folder's
  // owner owns it.
  struct Case {
    const char* what;
    mode_t folder_mode;
    bool folder_of_other, link_of_other;
    bool followed;
  };
  const Case cases[] = {
      {"planted by another user in a shared folder", 01777, false, true, false},
      {"the shared folder's owner's", 01777, true, true, true},
      {"the writer's own in a shared folder", 01777, false, false, true},
      {"another user's in a folder that is not sticky", 0777, false, true, true},
      {"another user's in a sticky folder only its group writes", 01775, false, true, true},
  };
  for (const Case& k : cases) {
    for (const OutputCase& c : every_output) {
      const bool dump = std::string(c.option) == "--dump";
      SCOPED_TRACE(std::string(c.option) + ", a link " + k.what);
      Scratch dir;
      // The file the link leads to is root's; for a dump, an empty folder.
      fs::create_directories(dir.path / "victim");
      const std::string victim = dir / (dump ? "victim/frames" : "victim/important");
      if (dump)
        fs::create_directories(victim);
      else
        std::ofstream(victim) << "precious";
      const fs::path shared = dir.path / "shared";
      fs::create_directories(shared);
      ASSERT_EQ(::chown(shared.c_str(), k.folder_of_other ? other.uid : 0, k.folder_of_other ? other.gid : 0), 0);
      ASSERT_EQ(::chmod(shared.c_str(), k.folder_mode), 0);
      const std::string link = (shared / (dump ? "frames" : c.file)).string();
      fs::create_symlink(victim, link);
      if (k.link_of_other) {
        ASSERT_EQ(::lchown(link.c_str(), other.uid, other.gid), 0);
      }

      const Ran ran = run_program({binary(), "--headless", "--keys", "2", c.option, link}, Output::with_errors);
      EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
      EXPECT_FALSE(holds_hidden(shared)) << "nothing left in the shared folder";
      EXPECT_FALSE(holds_hidden(dir.path / "victim")) << "nothing left beside the file";
      if (k.followed) {
        EXPECT_EQ(ran.status, 0) << ran.output;
        if (dump)
          EXPECT_TRUE(fs::exists(victim + "/endscreen.png"));
        else
          EXPECT_EQ(read_file(victim).substr(0, magic_of(c.option).size()), magic_of(c.option));
      } else {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.output, "fireintro: cannot write '" + link + "': Permission denied\n");
        if (dump)
          EXPECT_TRUE(fs::is_empty(victim));
        else
          EXPECT_EQ(read_file(victim), "precious");
      }
    }
  }
}

TEST(OutputLinks, AnotherUsersLinkInASharedStickyFolderToADeviceIsRefused) {
  // A device is written through, not replaced: the rule holds there too.
  if (!is_root()) GTEST_SKIP() << "a link of another user's, and a device, are made by root";
  const OtherUser other = unused_user();
  ASSERT_NE(other.uid, 0u);
  for (const OutputCase& c : output_cases) {
    SCOPED_TRACE(c.option);
    Scratch dir;
    ASSERT_TRUE(make_device(dir / "full", 7)) << "mknod full";
    const fs::path shared = dir.path / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string link = (shared / c.file).string();
    fs::create_symlink(dir / "full", link);
    ASSERT_EQ(::lchown(link.c_str(), other.uid, other.gid), 0);
    const Ran ran = run_program({binary(), "--headless", "--keys", "2", c.option, link}, Output::with_errors);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "fireintro: cannot write '" + link + "': Permission denied\n");
  }
}

TEST(OutputOwners, AFileTheShellWouldNotWriteIsRefusedAndAFileReplacedKeepsItsOwner) {
  if (!is_root()) GTEST_SKIP() << "another user is made by root";
  const OtherUser other = unused_user();
  ASSERT_NE(other.uid, 0u);
  struct Case {
    const char* what;
    bool runs_as_other;  // the program runs as the other user; else as root
    mode_t mode;         // of the other user's file
  };
  const Case cases[] = {
      {"a user's own read-only file", true, 0444},
      {"a user's own file", true, 0644},
      {"another user's read-only file, by root", false, 0444},
      {"another user's file, by root", false, 0640},
  };
  for (const Case& k : cases) {
    for (const OutputCase& c : output_cases) {
      SCOPED_TRACE(std::string(c.option) + ": " + k.what);
      Scratch dir;
      ASSERT_EQ(::chmod(dir.path.c_str(), 0711), 0);  // the other user passes through
      const fs::path home = dir.path / "home";
      fs::create_directories(home);
      ASSERT_EQ(::chown(home.c_str(), other.uid, other.gid), 0);
      const std::string file = (home / c.file).string(), copy = (home / "copy").string();
      for (const std::string& f : {file, copy}) {
        std::ofstream(f) << "old";
        ASSERT_EQ(::chown(f.c_str(), other.uid, other.gid), 0);
        ASSERT_EQ(::chmod(f.c_str(), k.mode), 0);
      }
      auto runner = k.runs_as_other ? std::function<void()>(as_user(other)) : std::function<void()>([] {});
      // The shell, as the same user, is the judge of whether it may write.
      const bool shell_writes = run_with_stdout({"/bin/sh", "-c", ": > \"$0\"", copy}, 1, {.in_child = runner}).status == 0;
      const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "2", c.option, file}, 1, {.in_child = runner});
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, k.mode);
      EXPECT_EQ(st.st_uid, other.uid) << "the file keeps its owner";
      EXPECT_EQ(st.st_gid, other.gid) << "and its group";
      EXPECT_FALSE(holds_hidden(home));
      if (shell_writes) {
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(read_file(file).substr(0, magic_of(c.option).size()), magic_of(c.option));
      } else {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.output, "fireintro: cannot write '" + file + "': Permission denied\n");
        EXPECT_EQ(read_file(file), "old");
      }
    }
  }
}

TEST(OutputErrors, AFolderNamedForAFileIsOneCaseForEveryOutput) {
  for (const OutputCase& c : output_cases) {
    SCOPED_TRACE(c.option);
    Scratch dir;
    fs::create_directories(dir.path / c.file);
    const Ran there = run_program({binary(), "--headless", "--keys", "2", c.option, dir / c.file}, Output::with_errors);
    EXPECT_EQ(there.status, 1);
    EXPECT_EQ(there.output, "fireintro: cannot write '" + (dir / c.file) + "': that is a directory\n");
    // A name that ends in a slash is a folder's by its form: refused as
    // the command line's mistake, before the run.
    const Ran slash =
        run_program({binary(), "--headless", "--keys", "2", c.option, dir / "x/"}, Output::with_errors);
    EXPECT_EQ(slash.status, 2) << slash.output;
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.file});
  }
}

TEST(StandardOutput, TheEndScreenAndACaptureThereAreRefusedTogether) {
  // The end screen goes to standard output after the run: a capture there
  // would have it appended.
  Scratch dir;
  const std::string out = dir / "out";
  struct Case {
    const char* option;
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"--dro", "-", true},
      {"--wav", "-", true},
      {"--dro", out, true},  // standard output's own file, by its name
      {"--dro", dir / "other.dro", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.name);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const Ran ran =
        run_with_stdout({binary(), "--headless", "--keys", "2", c.option, c.name, "--endscreen", "ansi"}, fd);
    ::close(fd);
    if (c.refused) {
      EXPECT_EQ(ran.status, 2);
      EXPECT_EQ(line_count(ran.output), 1) << ran.output;
      EXPECT_NE(ran.output.find(std::string("options ") + c.option + " and --endscreen ansi name the same file"),
                std::string::npos)
          << ran.output;
      EXPECT_EQ(read_file(out), "");
    } else {
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_EQ(read_file(out).substr(0, 2), "\x1b[");
      EXPECT_EQ(read_file(c.name).substr(0, 8), "DBRAWOPL");
    }
  }
}

// --- dumps ---------------------------------------------------------------------

namespace {
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST(Dumps, ADumpAppearsWholeInANewOrEmptyFolderOrInPlaceOfADump) {
  Scratch dir;
  // What a dump of the run holds, made into a new folder.
  const std::vector<std::string> dump_args = {binary(), "--headless", "--keys", "2", "--dump"};
  auto dump_into = [&](const std::string& folder, const char* keys = "2") {
    std::vector<std::string> args = dump_args;
    args[3] = keys;
    args.push_back(folder);
    return run_program(args, Output::with_errors);
  };
  ASSERT_EQ(dump_into(dir / "reference").status, 0);
  const std::vector<std::string> reference = names_in(dir.path / "reference");
  ASSERT_GT(reference.size(), 3u);

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // what is under the name before
    fs::path holds;                              // where the dump ends up, from the name
  };
  const Case cases[] = {
      {"a new folder", [](const fs::path&) {}, ""},
      {"an empty folder", [](const fs::path& p) { fs::create_directories(p); }, ""},
      {"a longer dump of its own",
       [&](const fs::path& p) { ASSERT_EQ(dump_into(p.string(), "300").status, 0); }, ""},
      {"a link to an empty folder",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path() / "real");
         fs::create_symlink(p.parent_path() / "real", p);
       },
       "../real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch here;
    const fs::path name = here.path / "frames";
    c.make(name);
    const Ran ran = dump_into(name.string());
    EXPECT_EQ(ran.status, 0) << ran.output;
    const fs::path holds = c.holds.empty() ? name : fs::weakly_canonical(name / c.holds);
    EXPECT_EQ(names_in(holds), reference) << "exactly the dump of this run";
    EXPECT_FALSE(holds_hidden(here.path));
  }
}

TEST(Dumps, AnythingButADumpIsRefusedBeforeTheRunAndLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool from_inside = false;  // run in the folder, naming it "."
  };
  const Case cases[] = {
      {"the current folder, empty", [](const fs::path& p) { fs::create_directories(p); },
       "it is the current folder", true},
      {"a folder of other files",
       [](const fs::path& p) {
         fs::create_directories(p);
         std::ofstream(p / "notes.txt") << "mine";
         std::ofstream(p / "frame-000001.png") << "a dump's name";
       },
       "the folder holds 'notes.txt', which is not a dump's"},
      {"a FIFO under a dump's name",
       [](const fs::path& p) {
         fs::create_directories(p);
         ::mkfifo((p / "frame-000001.png").c_str(), 0600);
       },
       "the folder holds 'frame-000001.png', which is not a dump's"},
      {"a link under a dump's name",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(p.parent_path() / "elsewhere", p / "endscreen.png");
       },
       "the folder holds 'endscreen.png', which is not a dump's"},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "mine"; }, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    const fs::path name = dir.path / "frames";
    c.make(name);
    const auto before = fs::is_directory(name) ? names_in(name) : std::vector<std::string>{};
    const std::string named = c.from_inside ? "." : name.string();
    const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "2", "--dump", named}, 1,
                                    {.in_child = [&] {
                                      if (c.from_inside && ::chdir(name.c_str()) != 0) ::_exit(126);
                                    }});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(line_count(ran.output), 1) << ran.output;
    EXPECT_EQ(ran.output.rfind("fireintro: cannot write '" + named + "': " + c.reason, 0), 0u) << ran.output;
    if (fs::is_directory(name)) {
      EXPECT_EQ(names_in(name), before);
    }
    EXPECT_FALSE(holds_hidden(dir.path));
  }
}

TEST(Dumps, AStoppedDumpLeavesNothingAndThePreviousDumpAsItWas) {
  for (const bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "over a previous dump" : "into a new folder");
    Scratch dir;
    const std::string frames = dir / "frames";
    if (previous) {
      ASSERT_EQ(run_program({binary(), "--headless", "--keys", "2", "--dump", frames}).status, 0);
    }
    const auto before = previous ? names_in(frames) : std::vector<std::string>{};
    Program program;
    ASSERT_TRUE(program.start({binary(), "--headless", "--paced", "--keys", "300", "--dump", frames}));
    ASSERT_TRUE(wait_for([&] { return holds_hidden(dir.path); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some frames written
    program.end(SIGTERM);
    EXPECT_EQ(program.ended_with, 128 + SIGTERM);
    EXPECT_FALSE(holds_hidden(dir.path)) << "the unfinished dump is gone";
    if (previous)
      EXPECT_EQ(names_in(frames), before);
    else
      EXPECT_TRUE(dir.names().empty());
  }
}

TEST(OutputNames, AnOutputGivenTwiceIsRefusedBeforeTheRun) {
  // Either name could be the one meant: neither is written.
  for (const OutputCase& c : every_output) {
    SCOPED_TRACE(c.option);
    Scratch dir;
    const bool dump = std::string(c.option) == "--dump";
    const std::string first = dir / (dump ? "one" : std::string("one") + fs::path(c.file).extension().string());
    const std::string second = dir / (dump ? "two" : std::string("two") + fs::path(c.file).extension().string());
    const Ran ran = run_program({binary(), "--headless", "--keys", "2", c.option, first, c.option, second});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.errors.rfind(std::string("fireintro: option ") + c.option + " is given twice", 0), 0u) << ran.errors;
    EXPECT_TRUE(dir.names().empty()) << "written: " << dir.names().front();
  }
}

// --- another user racing the program, signals, descriptors, limits ---------

namespace {
// Three root-only files in a root-only folder: what another user must never
// get the program to change.
struct Victim {
  fs::path folder;
  explicit Victim(const fs::path& f) : folder(f) {
    fs::create_directories(folder);
    for (const char* name : {"one", "two", "three"}) std::ofstream(folder / name) << "precious " << name;
    ::chmod(folder.c_str(), 0700);
  }
  bool intact() const {
    for (const char* name : {"one", "two", "three"})
      if (read_file(folder / name) != std::string("precious ") + name) return false;
    return true;
  }
};

// Another user, in a child of the test's own, swapping every hidden name
// that appears in `folder` for a link to `victim` (the name renamed away
// first) and making `also` when it is missing, as fast as it can, until
// `stop` exists or a minute has passed. Ends with the test.
pid_t start_swapper(OtherUser who, const fs::path& folder, const fs::path& victim, const fs::path& stop,
                    const std::string& also) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  as_user(who)();
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int moved = 0;
  while (std::chrono::steady_clock::now() < until && ::access(stop.c_str(), F_OK) != 0) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with(".") || name.find(".part-") == std::string::npos) continue;
      const std::string away = (folder / ("moved-" + std::to_string(moved++))).string();
      // A name taken meanwhile is tried again on the next pass.
      if (::rename(e.path().c_str(), away.c_str()) == 0 && ::symlink(victim.c_str(), e.path().c_str()) != 0) continue;
    }
    if (!also.empty()) ::mkdir((folder / also).c_str(), 0777);
  }
  ::_exit(0);
}

void end_swapper(pid_t pid, const fs::path& stop) {
  std::ofstream(stop) << "";
  int status = 0;
  ::waitpid(pid, &status, 0);
}
}  // namespace

TEST(OutputSwaps, AnotherUserWhoSwapsOurNamesReachesNoFileOfRoots) {
  if (!is_root()) GTEST_SKIP() << "another user is made by root";
  const OtherUser other = unused_user();
  ASSERT_NE(other.uid, 0u);
  struct Case {
    const char* option;
    const char* name;
    const char* victim_file;  // the link leads to this in the victim's folder; empty: the folder
  };
  const Case cases[] = {
      {"--dump", "d", ""},
      {"--record", "x.mp4", "one"},
      {"--record", "x.gif", "one"},
      {"--wav", "x.wav", "one"},
      {"--dro", "x.dro", "one"},
  };
  struct Place {
    const char* what;
    mode_t mode;
    bool users;  // the other user owns the folder; else root does and the name is the user's
  };
  const Place places[] = {{"a folder of the user's", 0755, true}, {"a shared sticky folder", 01777, false}};
  for (const Place& p : places) {
    for (const Case& c : cases) {
      for (const bool stopped : {false, true}) {
        SCOPED_TRACE(std::string(c.option) + " in " + p.what + (stopped ? ", stopped by SIGINT" : ""));
        Scratch dir;
        ASSERT_EQ(::chmod(dir.path.c_str(), 0711), 0);
        const Victim victim(dir.path / "victim");
        const fs::path folder = dir.path / "shared";
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), p.users ? other.uid : 0, p.users ? other.gid : 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), p.mode), 0);
        const bool dump = std::string(c.option) == "--dump";
        if (!p.users) {
          // What root replaces there is the user's own: an empty folder, a file.
          const fs::path mine = folder / c.name;
          if (dump)
            fs::create_directories(mine);
          else
            std::ofstream(mine) << "the user's";
          ASSERT_EQ(::chown(mine.c_str(), other.uid, other.gid), 0);
        }
        const fs::path stop = dir.path / "stop";
        const fs::path lead = *c.victim_file ? victim.folder / c.victim_file : victim.folder;
        const pid_t swapper = start_swapper(other, folder, lead, stop, dump && p.users ? c.name : "");
        Program program;
        ASSERT_TRUE(program.start({binary(), "--headless", "--paced", "--keys", "70", c.option, (folder / c.name).string()},
                                  {.errors_to = dir / "errors.txt"}));
        if (stopped) {
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
          program.signal(SIGINT);
        }
        const auto code = program.exit_code_within(std::chrono::seconds(60));
        end_swapper(swapper, stop);
        EXPECT_TRUE(victim.intact()) << "root's files were changed through a name of ours";
        ASSERT_TRUE(code.has_value());
        if (stopped) {
          EXPECT_EQ(*code, 128 + SIGINT) << read_file(dir / "errors.txt");
        }
        if (*code == 0 && !dump) {
          const std::string made = read_file(folder / c.name);
          EXPECT_GT(made.size(), 4u) << "the file is complete";
        }
      }
    }
  }
}

TEST(OutputLinks, EveryLinkOnThePathIsUnderTheStickyFolderRule) {
  if (!is_root()) GTEST_SKIP() << "a link of another user's is made by root";
  const OtherUser other = unused_user();
  ASSERT_NE(other.uid, 0u);
  for (const OutputCase& c : every_output) {
    SCOPED_TRACE(c.option);
    Scratch dir;
    const bool dump = std::string(c.option) == "--dump";
    // Root's folder, holding root's file of the output's name.
    const fs::path rootdir = dir.path / "rootdir";
    fs::create_directories(rootdir);
    const std::string name = dump ? "frames" : c.file;
    if (dump)
      fs::create_directories(rootdir / name);
    else
      std::ofstream(rootdir / name) << "precious";
    const fs::path shared = dir.path / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The user's link, not the last part of the name but a folder on it.
    const fs::path link = shared / "dir";
    fs::create_symlink(rootdir, link);
    ASSERT_EQ(::lchown(link.c_str(), other.uid, other.gid), 0);
    const std::string path = (link / name).string();
    const Ran ran = run_program({binary(), "--headless", "--keys", "2", c.option, path}, Output::with_errors);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "fireintro: cannot write '" + path + "': Permission denied\n");
    if (dump)
      EXPECT_TRUE(fs::is_empty(rootdir / name));
    else
      EXPECT_EQ(read_file(rootdir / name), "precious");
    EXPECT_FALSE(holds_hidden(rootdir));
  }
}

TEST(StandardOutput, ANameOfOurOwnDescriptorIsThatDescriptor) {
  // The DRO of the run, written by name: what the descriptor must receive.
  Scratch dir;
  ASSERT_EQ(run_program({binary(), "--headless", "--keys", "5", "--dro", dir / "peer.dro"}).status, 0);
  const std::string dro = read_file(dir / "peer.dro");
  ASSERT_EQ(dro.substr(0, 8), "DBRAWOPL");
  struct Case {
    const char* what;
    const char* option;
    const char* name;
    bool append;       // standard output opened as `>>`
    bool refused;      // as `-` would be
  };
  const Case cases[] = {
      {"/dev/stdout after what the shell wrote", "--dro", "/dev/stdout", false, false},
      {"/dev/fd/1 appended to", "--dro", "/dev/fd/1", true, false},
      {"/proc/self/fd/1", "--dro", "/proc/self/fd/1", false, false},
      {"a WAV into /dev/stdout appended to", "--wav", "/dev/stdout", true, true},
      {"a WAV into /dev/fd/1 after what the shell wrote", "--wav", "/dev/fd/1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir / "log.bin";
    { std::ofstream(log) << "before\n"; }
    const int fd = ::open(log.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    if (!c.append) {
      ASSERT_EQ(::lseek(fd, 0, SEEK_END), 7);
    }
    const Ran ran = run_with_stdout({binary(), "--headless", "--keys", "5", c.option, c.name}, fd);
    ::close(fd);
    if (c.refused) {
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(line_count(ran.output), 1) << ran.output;
      EXPECT_EQ(read_file(log), "before\n") << "the file is as it was";
    } else {
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_EQ(read_file(log), "before\n" + dro) << "written into the descriptor, after what was there";
    }
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"log.bin", "peer.dro"}));
  }
}

TEST(OutputErrors, AFifoWhoseReaderLeavesIsOneLineAndExitOne) {
  Scratch dir;
  const std::string fifo = dir / "ff";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader opens the FIFO and leaves before the capture comes.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
  });
  const Ran ran = run_program({binary(), "--headless", "--keys", "50", "--dro", fifo, "--wav", dir / "w.wav"},
                              Output::with_errors);
  reader.join();
  EXPECT_EQ(ran.status, 1) << "an error, not SIGPIPE";
  EXPECT_EQ(ran.output, "fireintro: cannot write '" + fifo + "': Broken pipe\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"ff"}) << "the other outputs of a failed run go";
}

TEST(OutputErrors, EveryFailureForWantOfDescriptorsNamesTheLimit) {
  for (int limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    Scratch dir;
    const Ran ran = run_program({binary(), "--headless", "--keys", "5", "--dump", dir / "d", "--wav", dir / "w.wav",
                                 "--dro", dir / "x.dro", "--record", dir / "r.mp4"},
                                Output::with_errors, {.open_files_limit = static_cast<uint64_t>(limit)});
    if (ran.status == 0) continue;  // enough for everything
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_EQ(line_count(ran.output), 1) << ran.output;
    EXPECT_NE(ran.output.find("the open-files limit (ulimit -n) is " + std::to_string(limit)), std::string::npos)
        << ran.output;
    EXPECT_TRUE(dir.names().empty()) << "left behind: " << dir.names().front();
  }
}

TEST(Dumps, ALinkToTheRootFolderIsTheRootFolder) {
  Scratch dir;
  fs::create_symlink("/", dir.path / "rootlink");
  const Ran ran = run_program({binary(), "--headless", "--keys", "2", "--dump", dir / "rootlink"}, Output::with_errors);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.output, "fireintro: cannot write '" + (dir / "rootlink") +
                            "': it is the root folder; name a new folder for the dump\n");
}

namespace {
// Starts the program as a child of the test's own and returns its process
// number, for a wait that tells which signal ended it.
pid_t start_raw(const std::vector<std::string>& args, const ProgramSetup& setup = {}) {
  return program_detail::spawn(args, setup, -1, -1);
}

// How it ended: the signal that ended it, or -1 for an exit, -2 for no end
// within the limit (it is killed then).
int end_signal_within(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -2;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}
}  // namespace

TEST(Signals, EverySignalThatEndsTheRunLeavesNoneOfItsFilesOrFolders) {
  const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSEGV, SIGABRT,
                         SIGBUS,  SIGFPE,  SIGILL,  SIGPIPE, SIGTRAP, SIGSYS,  SIGPWR,   SIGRTMIN + 1};
  for (const int signal_number : signals) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(signal_number) + " (" + ::strsignal(signal_number) + ")");
    Scratch dir;
    // Every output at once, the dump in folders the run makes.
    const pid_t pid = start_raw({binary(), "--headless", "--paced", "--keys", "100000", "--dump", dir / "a/b/frames",
                                 "--wav", dir / "w.wav", "--dro", dir / "x.dro", "--record", dir / "r.gif"},
                                {.errors_to = dir / "errors.txt"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] { return holds_hidden(dir.path / "a/b") && unnamed_file_in(dir.path); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(pid, signal_number), 0);
    EXPECT_EQ(end_signal_within(pid, std::chrono::seconds(10)), signal_number) << "it ends as the signal would";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // an encoder left behind would write on
    fs::remove(dir.path / "errors.txt");
    for (const std::string& core : dir.names())
      if (core.starts_with("core")) fs::remove(dir.path / core);
    EXPECT_TRUE(dir.names().empty()) << "left behind: " << dir.names().front();
  }
}

TEST(Signals, ACpuTimeLimitLeavesNoneOfTheRunsFilesOrFolders) {
  Scratch dir;
  // ulimit -t 2: the soft and the hard limit alike.
  const auto cpu_limit = [] {
    const rlimit two{2, 2};
    ::setrlimit(RLIMIT_CPU, &two);
  };
  const pid_t pid = start_raw({binary(), "--headless", "--keys", "100000000", "--dump", dir / "a/frames", "--wav",
                               dir / "w.wav", "--dro", dir / "x.dro"},
                              {.errors_to = dir / "errors.txt", .in_child = cpu_limit});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(end_signal_within(pid, std::chrono::seconds(60)), SIGXCPU);
  fs::remove(dir.path / "errors.txt");
  for (const std::string& core : dir.names())
    if (core.starts_with("core")) fs::remove(dir.path / core);
  EXPECT_TRUE(dir.names().empty()) << "left behind: " << dir.names().front();
}

TEST(OutputErrors, ARunThatFailsAtItsLastStepLeavesNoneOfItsOutputs) {
  // The end screen goes to standard output last, once every file is
  // complete: when it cannot be printed there, the run has failed, and its
  // files go with it.
  struct Case {
    const char* what;
    std::function<void()> output;  // what standard output is, in the child
  };
  const Case cases[] = {
      {"closed", [] { ::close(STDOUT_FILENO); }},
      {"a full device", [] {
         const int full = ::open("/dev/full", O_WRONLY);
         if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(125);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    const Ran ran = run_program({binary(), "--headless", "--keys", "5", "--endscreen", "ansi", "--dump", dir / "d",
                                 "--wav", dir / "w.wav", "--dro", dir / "x.dro", "--record", dir / "r.gif"},
                                Output::separate, {.in_child = c.output});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.errors.rfind("fireintro: cannot write standard output: ", 0), 0u) << ran.errors;
    EXPECT_EQ(line_count(ran.errors), 1) << ran.errors;
    EXPECT_TRUE(dir.names().empty()) << "left behind: " << dir.names().front();
  }
}
