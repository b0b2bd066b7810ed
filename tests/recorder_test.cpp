// A recording whose encoder misbehaves: it fails, stops reading, never
// answers, or is given too few resources. Each case runs the program with
// limits of its own and a stand-in `ffmpeg` on a PATH of its own, in a
// scratch folder, and checks what the user sees: one line, the usual exit
// code, nothing left behind, and the encoder (with its children) gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// A stand-in as the tests here use it, in the test's folder.
std::string stand_in(const TempDir& dir, const std::string& body, const std::string& listing = "") {
  return stand_in_ffmpeg(dir.path, body, listing);
}

// Whether a process of this id still runs (a zombie waiting for its reaper
// counts as ended).
bool process_runs(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char state = 'X';
  const int read = std::fscanf(f, "%*d (%*[^)]) %c", &state);
  std::fclose(f);
  return read == 1 && state != 'Z' && state != 'X';
}

// The stand-in's processes that still run.
std::vector<pid_t> stand_ins_running(const TempDir& dir) {
  std::vector<pid_t> running;
  if (FILE* f = std::fopen((dir / "pids").c_str(), "r")) {
    for (int pid; std::fscanf(f, "%d", &pid) == 1;)
      if (process_runs(pid)) running.push_back(pid);
    std::fclose(f);
  }
  return running;
}

// The names in the folder other than the stand-in's own.
std::vector<std::string> outputs_left(const TempDir& dir) {
  std::vector<std::string> names = dir.files();
  std::erase_if(names, [](const std::string& n) { return n == "bin" || n == "pids"; });
  return names;
}


// One value of ffprobe's flat output, e.g. "streams.stream.0.codec_name".
std::string probe(const fs::path& file, const std::string& key) {
  const Ran ran =
      run_program({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "flat", file.string()});
  const std::string prefix = key + "=";
  const size_t at = ran.output.rfind(prefix, 0) == 0 ? 0 : ran.output.find("\n" + prefix);
  if (at == std::string::npos) return {};
  const size_t start = at + (at == 0 ? 0 : 1) + prefix.size();
  std::string value = ran.output.substr(start, ran.output.find('\n', start) - start);
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Waits until the recording's unfinished file is there.
bool recording_under_way(const TempDir& dir) {
  return wait_for(
      [&] {
        return unnamed_file_in(dir.path);
      },
      10s);
}
}  // namespace

TEST(RecorderFaults, AnEncoderThatFailsAWriteEndsTheRunWithItsReason) {
  // A file-size limit, as a full disk: the encoder's write fails, and the
  // run ends with why, whatever the format.
  for (const char* name : {"run.webm", "run.mp4", "run.gif"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string file = (dir / name).string();
    const Ran ran = run_program({binary(), "--headless", "--keys", "300", "--record", file}, Output::with_errors,
                                {.file_size_limit = 100 * 1024, .timeout = 60s});
    ASSERT_FALSE(ran.timed_out) << "the run froze";
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "fireintro: cannot write '" + file + "': File too large\n");
    EXPECT_TRUE(outputs_left(dir).empty());
  }
}

TEST(RecorderFaults, AnEncoderStartsWithTheDefaultActionForEverySignal) {
  // What the stand-in's process is given, as the kernel reports it: no
  // signal ignored, none blocked (this program ignores SIGXFSZ and catches
  // the stop signals).
  TempDir dir;
  const std::string seen = (dir / "signals").string();
  const std::string path = stand_in(dir, "grep -E '^Sig(Ign|Blk)' /proc/self/status >'" + seen + "'\nexec '" +
                                             real_ffmpeg() + "' \"$@\"");
  const Ran ran = run_program({binary(), "--headless", "--keys", "3", "--record", (dir / "a.gif").string()},
                              Output::with_errors, {.set = {{"PATH", path}}, .timeout = 60s});
  EXPECT_EQ(ran.status, 0) << ran.output;
  const std::string text = read_file(seen);
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << text;
  EXPECT_EQ(blocked, 0u) << text;
  // Signals 32 and 33 are the C library's own (thread cancellation and
  // set*id), which it hands to every child it spawns as ignored; the
  // program has no say in them.
  const unsigned long long c_library_own = 3ull << 31;
  EXPECT_EQ(ignored & ~c_library_own, 0u) << text;
}

TEST(RecorderFaults, AnEncoderThatStopsTakingFramesIsGivenUpWithinSeconds) {
  struct Case {
    const char* what;
    std::string body;
    const char* file;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"never reads", "sleep 1000", "a.mp4", "ffmpeg took nothing for 5 seconds; it seems stuck"},
      {"never reads, picture only", "sleep 1000", "a.gif", "ffmpeg took nothing for 5 seconds; it seems stuck"},
      // Says what went wrong, then neither reads nor ends.
      {"reports an error", "echo 'Error while opening encoder' >&2; sleep 1000", "a.mp4",
       "ffmpeg stopped (Error while opening encoder)"},
      // Takes every frame, then never finishes the file.
      {"never finishes", "cat <&3 >/dev/null & cat <&4 >/dev/null; wait; sleep 1000", "a.webm",
       "ffmpeg did nothing for 5 seconds while finishing the file; it seems stuck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = stand_in(dir, c.body);
    const std::string file = (dir / c.file).string();
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = run_program({binary(), "--headless", "--keys", "5", "--record", file}, Output::with_errors,
                                {.set = {{"PATH", path}}, .timeout = 60s});
    ASSERT_FALSE(ran.timed_out) << "the run froze";
    EXPECT_LT(std::chrono::steady_clock::now() - started, test_time::scaled(20s));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "fireintro: cannot write '" + file + "': " + c.says + "\n");
    EXPECT_TRUE(outputs_left(dir).empty());
    EXPECT_TRUE(wait_for([&] { return stand_ins_running(dir).empty(); }, 2s));
  }
}

TEST(RecorderFaults, AnEncoderListingThatNeverEndsIsGivenUpAndItsChildrenWithIt) {
  TempDir dir;
  // The listing starts a child of its own and never returns.
  const std::string pids = (dir / "pids").string();
  const std::string path = stand_in(dir, "", "sleep 1000 & echo $! >>'" + pids + "'; sleep 1000");
  const std::string file = (dir / "a.mp4").string();
  const Ran ran = run_program({binary(), "--headless", "--keys", "5", "--record", file}, Output::with_errors,
                              {.set = {{"PATH", path}}, .timeout = 60s});
  ASSERT_FALSE(ran.timed_out) << "the run froze";
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.output, "fireintro: cannot write '" + file + "': '" + (dir / "bin" / "ffmpeg").string() +
                            " -encoders' failed: no answer within 15 seconds\n");
  EXPECT_TRUE(outputs_left(dir).empty());
  EXPECT_TRUE(wait_for([&] { return stand_ins_running(dir).empty(); }, 2s));
}

TEST(RecorderFaults, AListingStillInThePipeWhenTheEncoderEndsIsReadToItsEnd) {
  // The listing is written in one go by a program that ends at once, with
  // the encoders the recording needs at its end, past many pages of others:
  // a pipe-full of it is still unread when the lister has ended.
  TempDir dir;
  const Ran real = run_program({real_ffmpeg(), "-hide_banner", "-encoders"});
  ASSERT_EQ(real.status, 0);
  std::string listing;
  for (int i = 0; listing.size() < 512 * 1024; ++i)
    listing += " V..... filler" + std::to_string(i) + "            not an encoder of ours\n";
  listing += real.output;
  const fs::path listed = dir / "listing";
  {
    std::FILE* f = std::fopen(listed.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const bool written = std::fwrite(listing.data(), 1, listing.size(), f) == listing.size();
    ASSERT_TRUE(std::fclose(f) == 0 && written);
  }
  for (const char* name : {"a.mp4", "a.webm"}) {
    SCOPED_TRACE(name);
    const std::string path = stand_in(dir, "exec '" + real_ffmpeg() + "' \"$@\"", "exec cat '" + listed.string() + "'");
    const std::string file = (dir / name).string();
    const Ran ran = run_program({binary(), "--headless", "--keys", "3", "--record", file}, Output::with_errors,
                                {.set = {{"PATH", path}}, .timeout = 60s});
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(fs::exists(file));
  }
}

TEST(RecorderFaults, EveryWaitOnTheEncoderGivesWayToTheStopSignals) {
  // Each stand-in says when the program is in the wait ("ready"), and then
  // holds it there, with a child of its own.
  struct Case {
    const char* wait;
    std::string body, listing;
    const char* file;
  };
  const std::string hold = "echo >ready; sleep 1000 & echo $! >>pids; sleep 1000";
  const std::vector<Case> cases = {
      {"the encoder listing", "", hold, "a.mp4"},
      {"the frame queue", hold, "", "a.mp4"},
      {"the final wait", "cat <&3 >/dev/null; " + hold, "", "a.gif"},
  };
  for (const Case& c : cases) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.wait) + ", signal " + std::to_string(signal_number));
      TempDir dir;
      const std::string path = stand_in(dir, "cd '" + dir.path.string() + "'\n" + c.body,
                                        c.listing.empty() ? "" : "cd '" + dir.path.string() + "'; " + c.listing);
      Program program;
      ASSERT_TRUE(program.start({binary(), "--headless", "--keys", "2", "--record", (dir / c.file).string()},
                                {.set = {{"PATH", path}}, .errors_to = (dir / "messages").string()}));
      ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "ready"); }, 10s));
      // Well inside the stall limit: the signal, not the limit, ends the wait.
      std::this_thread::sleep_for(1s);
      ASSERT_TRUE(program.signal(signal_number));
      EXPECT_EQ(program.exit_code_within(3s), 128 + signal_number);
      std::vector<std::string> left = outputs_left(dir);
      std::erase(left, "messages");
      std::erase(left, "ready");
      EXPECT_TRUE(left.empty()) << left.front();
      EXPECT_TRUE(wait_for([&] { return stand_ins_running(dir).empty(); }, 2s));
      EXPECT_EQ(read_file(dir / "messages"), "");
    }
  }
}

TEST(RecorderFaults, TooFewDescriptorsAreNamedOrEnough) {
  struct Case {
    uint64_t limit;
    int status;
    std::string says;  // empty: a complete recording
  };
  const std::vector<Case> cases = {
      {9, 1, "cannot make pipes for ffmpeg: Too many open files; the open-files limit (ulimit -n) is 9"},
      {12, 0, ""},
      {13, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ulimit -n " + std::to_string(c.limit));
    TempDir dir;
    const std::string file = (dir / "a.mp4").string();
    const Ran ran = run_program({binary(), "--headless", "--keys", "3", "--record", file}, Output::with_errors,
                                {.open_files_limit = c.limit, .timeout = 60s});
    ASSERT_FALSE(ran.timed_out) << "the run froze";
    EXPECT_EQ(ran.status, c.status) << ran.output;
    if (c.says.empty()) {
      EXPECT_EQ(ran.output, "");
      EXPECT_EQ(probe(file, "streams.stream.0.codec_name"), "h264");
    } else {
      EXPECT_EQ(ran.output, "fireintro: cannot write '" + file + "': " + c.says + "\n");
      EXPECT_TRUE(outputs_left(dir).empty());
    }
  }
}

TEST(RecorderFaults, ReasonsNameTheRightCause) {
  TempDir dir;
  // An encoder that is installed, but in a folder that is not on PATH.
  const fs::path elsewhere = dir / "opt";
  ASSERT_TRUE(write_script(elsewhere / "ffmpeg", "exec '" + real_ffmpeg() + "' \"$@\""));
  const fs::path quiet = dir / "quiet";
  ASSERT_TRUE(write_script(quiet / "ffmpeg", "for a in \"$@\"; do [ \"$a\" = -encoders ] && exec '" +
                                                real_ffmpeg() + "' \"$@\"; done\nexit 1"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    ProgramSetup setup;
    int status;
    std::string says;
  };
  const std::string a = (dir / "a.mp4").string();
  const std::vector<Case> cases = {
      {"not on PATH", {"--record", a}, {.set = {{"PATH", elsewhere.parent_path() / "none"}}}, 1,
       "fireintro: cannot write '" + a +
           "': the ffmpeg program was not found on PATH (apt-get install ffmpeg installs it)\n"},
      {"no stem", {"--record", ".mp4"}, {}, 2,
       "fireintro: bad value for --record: '.mp4' (the name has no stem before .mp4; give one, as in run.mp4)\n"
       "Try 'fireintro --help' for more information.\n"},
      {"no stem in a folder", {"--record", (dir / ".GIF").string()}, {}, 2,
       "fireintro: bad value for --record: '" + (dir / ".GIF").string() +
           "' (the name has no stem before .GIF; give one, as in run.GIF)\n"
           "Try 'fireintro --help' for more information.\n"},
      // Silent, under a low open-files limit: the limit is the likely cause.
      {"silent under a low limit",
       {"--record", a},
       {.set = {{"PATH", quiet.string() + ":/usr/bin:/bin"}}, .open_files_limit = 20},
       1,
       "fireintro: cannot write '" + a +
           "': ffmpeg stopped (exit status 1); the open-files limit (ulimit -n) is 20, which may be too few for it\n"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {binary(), "--headless", "--keys", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    c.setup.timeout = 60s;
    const Ran ran = run_program(args, Output::with_errors, c.setup);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.output, c.says);
    EXPECT_FALSE(fs::exists(a));
  }
}

TEST(RecorderFaults, ACrashEndsTheEncoderAndRemovesTheUnfinishedFile) {
  // No core file from the crash below.
  rlimit no_core{0, 0};
  getrlimit(RLIMIT_CORE, &no_core);
  no_core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &no_core);
  TempDir dir;
  const std::string path = stand_in(dir, "exec '" + real_ffmpeg() + "' \"$@\"");
  Program program;
  ASSERT_TRUE(program.start({binary(), "--headless", "--paced", "--record", (dir / "a.webm").string()},
                            {.set = {{"PATH", path}}, .errors_to = (dir / "messages").string()}));
  ASSERT_TRUE(recording_under_way(dir));
  std::this_thread::sleep_for(500ms);
  // SIGQUIT cannot unwind: the crash hooks clean up, then it dies of it.
  ASSERT_TRUE(program.signal(SIGQUIT));
  EXPECT_EQ(program.exit_code_within(5s), -1);
  EXPECT_TRUE(wait_for([&] { return stand_ins_running(dir).empty(); }, 2s));
  std::vector<std::string> left = outputs_left(dir);
  std::erase(left, "messages");
  EXPECT_TRUE(left.empty()) << left.front();
}

namespace {
// A crash-hook registry of the test's own: what a recording holds.
struct Held {
  static inline int hooks = 0;
  static int add(void (*)(void*), void*) { return ++hooks; }
  static void remove(int) { --hooks; }
};
}  // namespace

TEST(RecorderFaults, ARecordingHoldsItsCrashHookExactlyWhileItHasSomethingToCleanUp) {
  TempDir dir;
  const RecordingHooks hooks{.add_crash_hook = Held::add, .remove_crash_hook = Held::remove};
  std::vector<uint32_t> picture(320 * 200, 0x204060);
  {
    Recording r;
    std::string error;
    ASSERT_TRUE(start_recording(r, (dir / "a.gif").string(), 35, AudioSource{}, error, hooks)) << error;
    EXPECT_EQ(Held::hooks, 1) << "while ffmpeg runs";
    record_frame(r, picture.data(), 320, 200);
    finish_recording(r);
    EXPECT_EQ(Held::hooks, 0) << "once the file is in place";
    EXPECT_TRUE(fs::exists(dir / "a.gif"));
  }
  {
    Recording r;
    std::string error;
    ASSERT_TRUE(start_recording(r, (dir / "b.gif").string(), 35, AudioSource{}, error, hooks)) << error;
    abandon_recording(r);
    EXPECT_EQ(Held::hooks, 0) << "once abandoned";
    EXPECT_FALSE(fs::exists(dir / "b.gif"));
  }
  {
    Recording r;
    std::string error;
    EXPECT_FALSE(start_recording(r, (dir / "missing" / "c.gif").string(), 35, AudioSource{}, error, hooks));
    EXPECT_EQ(Held::hooks, 0) << "when it never started";
  }
  EXPECT_EQ(outputs_left(dir), std::vector<std::string>{"a.gif"});
}

TEST(RecorderFaults, AnEncoderThatMisbehavesIsAFailureWithItsReasonAndLeavesNothing) {
  // Each takes every frame and sound it is sent (or none: the listing),
  // then does what the case says.
  const std::string take_all = "cat <&3 >/dev/null & cat <&4 >/dev/null; wait\n";
  struct Case {
    const char* what;
    std::string body;
    std::string listing;  // empty: the real one's
    std::string reason;   // what the one line says, after the file's name
  };
  const Case cases[] = {
      {"ends well without writing a byte", take_all + "exit 0", "", "ffmpeg ended without writing anything"},
      {"spins without end once it has everything", take_all + "while :; do :; done", "",
       "ffmpeg did not finish the file within"},
      {"lists its encoders without end", "exit 1", "yes 'V..... libx264 H.264'", "it printed more than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = (dir / "n.mp4").string();
    const auto started = std::chrono::steady_clock::now();
    // --fps 10: few frames, for a short bound on the finish.
    const Ran ran = run_program({binary(), "--headless", "--fps", "10", "--keys", "2", "--record", file},
                                Output::with_errors,
                                {.set = {{"PATH", stand_in(dir, c.body, c.listing)}}, .timeout = 90s});
    ASSERT_FALSE(ran.timed_out) << "waited on without end";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output.rfind("fireintro: cannot write '" + file + "': ", 0), 0u) << ran.output;
    EXPECT_NE(ran.output.find(c.reason), std::string::npos) << ran.output;
    EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
    EXPECT_TRUE(outputs_left(dir).empty()) << "left behind: " << outputs_left(dir).front();
    EXPECT_TRUE(stand_ins_running(dir).empty()) << "the encoder and its children are ended";
  }
}

TEST(RecorderFaults, AnEncodersWordsAreEscapedAndNameTheUsersFile) {
  // It says what a hostile encoder could: terminal controls, and the name
  // it was given for the file (its last argument).
  for (const char* name : {"r\x1b[7m.mp4", "r\x1b[7m.gif"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string file = (dir / name).string();
    const std::string body = "for a; do last=$a; done\n"
                             "printf '\\033]0;title\\007\\033[2J\\033[31m%s: \\302\\233c broken\\n' \"$last\" >&2\nexit 1";
    const Ran ran = run_program({binary(), "--headless", "--keys", "2", "--record", file}, Output::with_errors,
                                {.set = {{"PATH", stand_in(dir, body)}}, .timeout = 60s});
    EXPECT_EQ(ran.status, 1);
    for (const char control : {'\x1b', '\x07'})
      EXPECT_EQ(ran.output.find(control), std::string::npos) << "a control reached the terminal: " << ran.output;
    EXPECT_EQ(ran.output.find("\xc2\x9b"), std::string::npos) << "a C1 control in UTF-8: " << ran.output;
    const std::string quoted = "'" + (dir / "r\\x1B[7m").string();
    EXPECT_EQ(ran.output.rfind("fireintro: cannot write " + quoted, 0), 0u) << ran.output;
    EXPECT_NE(ran.output.find("\\x1B]0;title\\x07\\x1B[2J\\x1B[31m" + quoted), std::string::npos)
        << "the encoder's words, escaped, with the user's name: " << ran.output;
    EXPECT_EQ(ran.output.find("/proc/"), std::string::npos) << ran.output;
  }
}

TEST(RecordFrameRates, EveryFrameRateRecordsInEveryFormat) {
  // The lowest rates and the highest, where ffmpeg's
  // queues for the two inputs starved one another.
  for (const int fps : {1, 2, 1000}) {
    for (const char* ext : {".mp4", ".webm", ".gif"}) {
      SCOPED_TRACE(std::to_string(fps) + " frames a second, " + ext);
      TempDir dir;
      const fs::path file = dir.path / (std::string("r") + ext);
      // The frames the run draws, counted by a dump of the same run.
      const std::string keys = fps < 10 ? "5" : "200";
      const Ran ran = run_program({binary(), "--headless", "--fps", std::to_string(fps), "--keys", keys, "--record",
                                   file.string(), "--dump", (dir / "frames").string()},
                                  Output::with_errors, {.timeout = 150s});
      ASSERT_FALSE(ran.timed_out) << "the recording hung";
      EXPECT_EQ(ran.status, 0) << ran.output;
      size_t drawn = 0;
      for (const auto& e : fs::directory_iterator(dir / "frames")) drawn += e.path().filename().string().starts_with("frame-");
      // The run's frames and 3 seconds of the end screen, at the rate given
      // (a GIF at 50 at most).
      const double seconds = (static_cast<double>(drawn) + 1) / fps + 3;
      const double duration = std::atof(probe(file, "format.duration").c_str());
      EXPECT_NEAR(duration, seconds, 0.1 + 2.0 / fps) << "frames drawn: " << drawn;
    }
  }
}
