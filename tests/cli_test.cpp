// The fireintro program as a user runs it: exit codes, messages, dumps.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/version.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;

namespace {
// The program with these arguments; its standard output and error together.
Ran run(std::vector<std::string> arguments, const ProgramSetup& setup = {}) {
  arguments.insert(arguments.begin(), binary());
  return run_program(arguments, Output::with_errors, setup);
}

// The same, the arguments written as one line split at spaces.
Ran run_line(const std::string& line) { return run(split_words(line)); }

}  // namespace

TEST(Cli, HelpDescribesTheOptionsAndSucceeds) {
  const Ran r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("--headless"), std::string::npos);
}

TEST(Cli, ShortHelpIsTheHelp) {
  const Ran long_form = run_line(("--help")), short_form = run_line(("-h"));
  EXPECT_EQ(short_form.status, 0);
  EXPECT_EQ(short_form.output, long_form.output);
}

// A bad command line is one line naming the fault and one pointing to
// --help, both on standard error; not the whole usage.
TEST(Cli, BadOptionIsOneLineAndAPointerToHelpExitTwo) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"--fps=0", "bad value for --fps: '0' (a whole number 1..1000)"},
      {"--headless=yes", "option --headless takes no value"},
      {"--headless -- --keys 5", "unexpected argument '--keys' (fireintro takes options only)"},
      {"--keys 5", "option --keys needs --headless"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = split_words(c.arguments);
    arguments.insert(arguments.begin(), binary());
    const Ran r = run_program(arguments, Output::separate);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.output, "") << c.arguments << ": nothing on standard output";
    EXPECT_EQ(r.errors, "fireintro: " + std::string(c.message) + "\nTry 'fireintro --help' for more information.\n");
  }
}

TEST(Cli, VersionPrintsTheBuildsVersionAndLicence) {
  const Ran r = run_line(("--version"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("fireintro " + std::string(fireintro_version) + "\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("License GPLv3+: GNU GPL version 3 or later"), std::string::npos) << r.output;
  const Ran help = run_line(("--help"));
  EXPECT_EQ(help.output.rfind("fireintro " + std::string(fireintro_version) + ":", 0), 0u) << help.output;
}

// Values attached with "=", and "--" closing the options, on a real run.
TEST(Cli, TakesAttachedValuesAndADoubleDash) {
  TempDir dir;
  const fs::path wav = dir.path / "run.wav";
  const Ran r = run({"--headless", "--keys=5,6", "--wav=" + wav.string(), "--"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_GT(fs::file_size(wav), 44u);
}

// --help lists each FM core once, second names as "(alias NAME)". An alias
// sounds byte for byte like its core; the cores listed all sound different.
TEST(Cli, EachListedEmulatorIsACoreOfItsOwnAndAnAliasSoundsLikeIt) {
  const std::string help = run_line(("--help")).output;
  const size_t opl = help.find("--opl NAME");
  ASSERT_NE(opl, std::string::npos) << help;
  const size_t start = help.find("one of\n", opl);
  ASSERT_NE(start, std::string::npos) << help;
  std::string list = help.substr(start + 7, help.find('\n', start + 7) - start - 7);
  struct Core {
    std::string name;
    std::vector<std::string> aliases;
  };
  std::vector<Core> cores;
  const std::regex entry(R"(\s*([a-z0-9]+)((?: \((?:default|alias [a-z0-9]+)\))*),?)");
  const std::regex alias(R"(\(alias ([a-z0-9]+)\))");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it) {
    Core core{(*it)[1], {}};
    const std::string notes = (*it)[2];
    for (auto a = std::sregex_iterator(notes.begin(), notes.end(), alias); a != std::sregex_iterator(); ++a)
      core.aliases.push_back((*a)[1]);
    cores.push_back(core);
  }
  ASSERT_EQ(cores.size(), 4u) << list;

  TempDir dir;
  auto sound_of = [&](const std::string& name) {
    const fs::path wav = dir.path / (name + ".wav");
    const Ran r = run({"--headless", "--keys", "150", "--opl", name, "--wav", wav.string()});
    EXPECT_EQ(r.status, 0) << name << ": " << r.output;
    return read_file(wav);
  };
  std::vector<std::string> sounds;
  int aliases = 0;
  for (const Core& core : cores) {
    sounds.push_back(sound_of(core.name));
    ASSERT_GT(sounds.back().size(), 44u) << core.name;
    for (const std::string& a : core.aliases) {
      EXPECT_EQ(sound_of(a), sounds.back()) << a << " is not the same core as " << core.name;
      ++aliases;
    }
  }
  EXPECT_EQ(aliases, 2) << list;
  for (size_t i = 0; i < sounds.size(); ++i)
    for (size_t j = i + 1; j < sounds.size(); ++j)
      EXPECT_NE(sounds[i], sounds[j]) << cores[i].name << " and " << cores[j].name << " are one core";
}

TEST(Cli, HeadlessRunWithKeysEndsWithExitCodeZero) {
  const Ran r = run({"--headless", "--keys", "5,6"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

TEST(Cli, UnwritableDumpDirectoryIsAOneLineErrorExitOne) {
  TempDir dir;
  const fs::path file = dir / "plain-file";
  std::ofstream(file) << "x";
  const Ran r = run({"--headless", "--keys", "1", "--dump", file / "sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_FALSE(fs::exists(file / "sub"));
}

TEST(Cli, DumpWritesEveryFrameAndTheEndScreen) {
  TempDir scratch;
  const fs::path dir = scratch / "frames";  // made by the run
  // 60 fire frames, then the zoom ended by a key after its third frame.
  const Ran r = run({"--headless", "--keys", "60,63", "--dump", dir});
  ASSERT_EQ(r.status, 0) << r.output;
  int frames = 0;
  for (auto& entry : fs::directory_iterator(dir)) frames += entry.path().extension() == ".png";
  EXPECT_EQ(frames, 63 + 1);  // and endscreen.png
  EXPECT_TRUE(fs::exists(dir / "frame-000063.png"));
  EXPECT_FALSE(fs::exists(dir / "frame-000064.png"));

  const Png frame = read_png(dir / "frame-000060.png");
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 200);
  ASSERT_EQ(frame.colour_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(frame.palette_entries, 256);
  // The fire palette widened from 6 to 8 bits: entry 130 is (63, 63, 1).
  EXPECT_EQ(frame.palette[130].red, 255);
  EXPECT_EQ(frame.palette[130].blue, 4);
  EXPECT_EQ(frame.palette[64].green, 0);
  EXPECT_EQ(frame.palette[127].green, 255);
  // Outside the band stays colour 0; the band holds fire by frame 60.
  int hot = 0;
  for (int i = 0; i < 64000; ++i) {
    const int y = i / 320;
    if (y < 25 || y > 171) {
      ASSERT_EQ(frame.pixels[i], 0);
    }
    hot += frame.pixels[i] > 100;
  }
  EXPECT_GT(hot, 1000);

  const std::string text = read_file(dir / "endscreen.bin");
  ASSERT_EQ(text.size(), 4000u);
  EXPECT_EQ(text[20], 'Y');
  EXPECT_EQ(static_cast<uint8_t>(text[21]), 0x4F);
  EXPECT_EQ(static_cast<uint8_t>(text[160]), 0xDF);

  const Png end = read_png(dir / "endscreen.png");
  EXPECT_EQ(end.width, 720);
  EXPECT_EQ(end.height, 400);
}

TEST(Cli, WavAndDroHoldTheRunsSoundInLockstep) {
  TempDir dir;
  const fs::path wav = dir / "run.wav", dro = dir / "run.dro";
  // 140 fire frames and the whole zoom: 269 frames at the nominal 70 a second.
  const Ran r = run({"--headless", "--keys", "140", "--wav", wav, "--dro", dro});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string bytes = read_file(wav);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  const size_t frames = (bytes.size() - 44) / 4;  // 16-bit stereo
  EXPECT_EQ(frames, 269u * 49716 / 70);
  EXPECT_EQ(read_file(dro).substr(0, 8), "DBRAWOPL");
  // Nothing else is left in the directory: no temporary files.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"run.dro", "run.wav"}));
}

TEST(Cli, WhatAHeadlessRunWritesFollowsTheNominalRatePacedOrNot) {
  TempDir dir;
  // 20 fire frames and 2 of the zoom at a nominal 35 frames a second.
  std::string wav[2], dro[2];
  for (int paced = 0; paced < 2; ++paced) {
    const fs::path w = dir.path / ("run" + std::to_string(paced) + ".wav");
    const fs::path d = dir.path / ("run" + std::to_string(paced) + ".dro");
    std::vector<std::string> arguments = {"--headless", "--fps", "35", "--keys", "20,22", "--wav", w, "--dro", d};
    if (paced) arguments.push_back("--paced");
    const Ran r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    wav[paced] = read_file(w);
    dro[paced] = read_file(d);
  }
  ASSERT_GT(wav[0].size(), 44u);
  EXPECT_EQ((wav[0].size() - 44) / 4, 22u * 49716 / 35);  // 16-bit stereo sample frames
  EXPECT_EQ(wav[0], wav[1]);
  EXPECT_GT(dro[0].size(), 8u);
  EXPECT_EQ(dro[0], dro[1]);
}

TEST(Cli, UnwritableSoundFileIsAOneLineErrorBeforeTheRun) {
  TempDir dir;
  const std::string missing = dir / "no-such-dir" / "x.out";
  for (const char* option : {"--wav", "--dro"}) {
    const Ran r = run({"--headless", "--keys", "1", option, missing});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(missing), std::string::npos) << r.output;
  }
  EXPECT_EQ(dir.files(), std::vector<std::string>{}) << "nothing made on the way";
}

TEST(Cli, ASignalEndsAHeadlessRunWith128PlusItAndLeavesNoFile) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    TempDir dir;
    Program program;
    // Paced, so the run lasts until the signal comes.
    ASSERT_TRUE(program.start({binary(), "--headless", "--paced", "--fps", "70", "--keys", "100000", "--wav", dir / "run.wav"}));
    // Wait until the run is under way: its unfinished file is there.
    ASSERT_TRUE(wait_for([&] { return unnamed_file_in(dir.path); }, std::chrono::seconds(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    program.signal(signal_number);
    // -1 would be the signal itself ending it, without cleaning up.
    EXPECT_EQ(program.exit_code_within(std::chrono::seconds(5)), 128 + signal_number);
    EXPECT_TRUE(dir.files().empty()) << "an unfinished file was left behind";
  }
}

TEST(Cli, AFullDiskDuringACaptureIsAOneLineErrorAndLeavesNoFile) {
  // A file size limit stands in for a disk that fills up: 100 kB for the
  // sound, 2 kB for a frame's PNG (a burning fire's frame needs more).
  for (const std::string option : {"--wav", "--dump"}) {
    SCOPED_TRACE(option);
    const uint64_t limit = option == "--wav" ? 200 * 512 : 4 * 512;
    TempDir dir;
    const fs::path out = dir / (option == "--wav" ? "run.wav" : "frames");
    const Ran r = run({"--headless", "--keys", "3000", option, out}, {.file_size_limit = limit});
    ASSERT_GE(r.status, 0) << "ended by a signal: " << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    if (option == "--wav") {
      EXPECT_TRUE(dir.files().empty()) << "no file, not even a temporary one";
    }
  }
}

// FIREINTRO_SIMD with a name the program does not know is one line saying
// which path runs instead; a name it knows says nothing.
TEST(Cli, AnUnknownSimdPathIsOneLineAndTheRunGoesOn) {
  struct Case {
    std::string value, says;
  };
  const Case cases[] = {
      {"avx9", "fireintro: FIREINTRO_SIMD='avx9' is not one of reference, portable, sse2, avx2; taking "},
      {"", "fireintro: FIREINTRO_SIMD='' is not one of reference, portable, sse2, avx2; taking "},
      {"SSE2", "fireintro: FIREINTRO_SIMD='SSE2' is not one of"},
      {"portable", ""},
  };
  for (const Case& c : cases) {
    const Ran ran = run({"--headless", "--keys", "1,1"}, {.set = {{"FIREINTRO_SIMD", c.value}}});
    EXPECT_EQ(ran.status, 0) << c.value << ": " << ran.output;
    EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), c.says.empty() ? 0 : 1) << ran.output;
    EXPECT_EQ(ran.output.rfind(c.says, 0), 0u) << c.value << ": " << ran.output;
  }
}
