// The fireintro program as a user runs it: exit codes, messages, dumps.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {
struct Result {
  int exit_code;
  std::string output;  // standard output and standard error together
};

Result run(const std::string& arguments) {
  const char* binary = std::getenv("FIREINTRO_BINARY");
  EXPECT_NE(binary, nullptr) << "FIREINTRO_BINARY is not set";
  const std::string command = std::string(binary ? binary : "fireintro") + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result result{-1, {}};
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("fireintro-test-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::remove_all(path); }
  ~TempDir() { fs::remove_all(path); }
};

struct Png {
  int width = 0, height = 0, colour_type = -1, palette_entries = 0;
  std::vector<uint8_t> pixels;  // one byte a pixel for indexed images
  std::vector<png_color> palette;
};

Png read_png(const fs::path& path) {
  Png png;
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return png;
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  if (setjmp(png_jmpbuf(read))) {
    png_destroy_read_struct(&read, &info, nullptr);
    return Png{};
  }
  png_init_io(read, file.get());
  png_read_info(read, info);
  png.width = static_cast<int>(png_get_image_width(read, info));
  png.height = static_cast<int>(png_get_image_height(read, info));
  png.colour_type = png_get_color_type(read, info);
  if (png.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette;
    png_get_PLTE(read, info, &palette, &png.palette_entries);
    png.palette.assign(palette, palette + png.palette_entries);
  }
  const size_t row_bytes = png_get_rowbytes(read, info);
  png.pixels.resize(row_bytes * png.height);
  for (int y = 0; y < png.height; ++y) png_read_row(read, png.pixels.data() + y * row_bytes, nullptr);
  png_destroy_read_struct(&read, &info, nullptr);
  return png;
}
}  // namespace

TEST(Cli, HelpDescribesTheOptionsAndSucceeds) {
  const Result r = run("--help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("--headless"), std::string::npos);
}

TEST(Cli, BadOptionNamesItPrintsUsageAndExitsTwo) {
  const Result r = run("--bogus");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.output.rfind("fireintro: unknown option '--bogus'\nusage:", 0), 0u) << r.output;
}

TEST(Cli, HeadlessRunWithKeysEndsWithExitCodeZero) {
  const Result r = run("--headless --keys 5,6");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
}

TEST(Cli, UnwritableDumpDirectoryIsAOneLineErrorExitOne) {
  TempDir dir;
  fs::create_directories(dir.path);
  const fs::path file = dir.path / "plain-file";
  std::ofstream(file) << "x";
  const Result r = run("--headless --keys 1 --dump " + (file / "sub").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_FALSE(fs::exists(file / "sub"));
}

TEST(Cli, DumpWritesEveryFrameAndTheEndScreen) {
  TempDir dir;
  // 60 fire frames, then the zoom ended by a key after its third frame.
  const Result r = run("--headless --keys 60,63 --dump " + dir.path.string());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  int frames = 0;
  for (auto& entry : fs::directory_iterator(dir.path)) frames += entry.path().extension() == ".png";
  EXPECT_EQ(frames, 63 + 1);  // and endscreen.png
  EXPECT_TRUE(fs::exists(dir.path / "frame-000063.png"));
  EXPECT_FALSE(fs::exists(dir.path / "frame-000064.png"));

  const Png frame = read_png(dir.path / "frame-000060.png");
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

  std::ifstream bin(dir.path / "endscreen.bin", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  ASSERT_EQ(text.size(), 4000u);
  EXPECT_EQ(text[20], 'Y');
  EXPECT_EQ(static_cast<uint8_t>(text[21]), 0x4F);
  EXPECT_EQ(static_cast<uint8_t>(text[160]), 0xDF);

  const Png end = read_png(dir.path / "endscreen.png");
  EXPECT_EQ(end.width, 720);
  EXPECT_EQ(end.height, 400);
}

TEST(Cli, WavAndDroHoldTheRunsSoundInLockstep) {
  TempDir dir;
  fs::create_directories(dir.path);
  const fs::path wav = dir.path / "run.wav", dro = dir.path / "run.dro";
  // 140 fire frames and the whole zoom: 269 frames at the nominal 70 a second.
  const Result r = run("--headless --keys 140 --wav " + wav.string() + " --dro " + dro.string());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  const size_t frames = (bytes.size() - 44) / 4;  // 16-bit stereo
  EXPECT_EQ(frames, 269u * 49716 / 70);
  std::ifstream capture(dro, std::ios::binary);
  std::string header(8, '\0');
  capture.read(header.data(), 8);
  EXPECT_EQ(header, "DBRAWOPL");
  // Nothing else is left in the directory: no temporary files.
  int files = 0;
  for (auto& entry : fs::directory_iterator(dir.path)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2);
}

TEST(Cli, WhatAHeadlessRunWritesFollowsTheNominalRatePacedOrNot) {
  TempDir dir;
  fs::create_directories(dir.path);
  auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // 20 fire frames and 2 of the zoom at a nominal 35 frames a second.
  std::string wav[2], dro[2];
  for (int paced = 0; paced < 2; ++paced) {
    const fs::path w = dir.path / ("run" + std::to_string(paced) + ".wav");
    const fs::path d = dir.path / ("run" + std::to_string(paced) + ".dro");
    const Result r = run(std::string("--headless --fps 35 --keys 20,22 ") + (paced ? "--paced " : "") + "--wav " +
                         w.string() + " --dro " + d.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    wav[paced] = read(w);
    dro[paced] = read(d);
  }
  ASSERT_GT(wav[0].size(), 44u);
  EXPECT_EQ((wav[0].size() - 44) / 4, 22u * 49716 / 35);  // 16-bit stereo sample frames
  EXPECT_EQ(wav[0], wav[1]);
  EXPECT_GT(dro[0].size(), 8u);
  EXPECT_EQ(dro[0], dro[1]);
}

TEST(Cli, UnwritableSoundFileIsAOneLineErrorBeforeTheRun) {
  for (const char* option : {"--wav", "--dro"}) {
    const Result r = run(std::string("--headless --keys 1 ") + option + " /nonexistent-dir/x.out");
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find("/nonexistent-dir/x.out"), std::string::npos) << r.output;
  }
}

TEST(Cli, ASignalEndsAHeadlessRunWith128PlusItAndLeavesNoFile) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    fs::create_directories(dir.path);
    const fs::path wav = dir.path / "run.wav";
    const char* binary = std::getenv("FIREINTRO_BINARY");
    ASSERT_NE(binary, nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // Paced, so the run lasts until the signal comes.
      execl(binary, binary, "--headless", "--paced", "--fps", "70", "--keys", "100000", "--wav", wav.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the run is under way: its temporary file is there.
    for (int i = 0; i < 200 && fs::is_empty(dir.path); ++i) usleep(10'000);
    usleep(200'000);
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, without cleaning up";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    EXPECT_TRUE(fs::is_empty(dir.path)) << "an unfinished file was left behind";
  }
}

TEST(Cli, AFullDiskDuringACaptureIsAOneLineErrorAndLeavesNoFile) {
  // A file size limit (in the shell's blocks of 512 bytes) stands in for a
  // disk that fills up: 100 kB for the sound, 2 kB for a frame's PNG (a
  // burning fire's frame needs more).
  for (const char* option : {"--wav", "--dump"}) {
    const std::string limit = std::string(option) == "--wav" ? "200" : "4";
    TempDir dir;
    fs::create_directories(dir.path);
    const fs::path out = dir.path / (std::string(option) == "--wav" ? "run.wav" : "frames");
    const char* binary = std::getenv("FIREINTRO_BINARY");
    ASSERT_NE(binary, nullptr);
    const std::string command = "ulimit -f " + limit + "; exec " + std::string(binary) + " --headless --keys 3000 " + option +
                                " " + out.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << option << ": " << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    if (std::string(option) == "--wav") {
      EXPECT_TRUE(fs::is_empty(dir.path)) << "no file, not even a temporary one";
    }
  }
}
