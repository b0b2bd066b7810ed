// The run's sound rendered offline: lockstep with the frames, the song from
// the first frame, its fade and stop, and the register capture as a DOSBox
// Raw OPL file that libadplug's own DRO player plays back write for write.
#include <adplug/dro2.h>
#include <gtest/gtest.h>

#include <cmath>

#include "capture/dro_writer.h"
#include "intro/intro.h"
#include "music/music_control.h"
#include "sound/offline_audio.h"
#include "sound/opl_adplug.h"
#include "tests/support/adplug.h"
#include "tests/support/core.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {
double rms(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// A whole intro with its sound rendered after every frame; a key after
// frame `key_at` and, if not 0, one after frame `second_key_at`.
struct OfflineRun {
  std::unique_ptr<OfflineAudio> audio = std::make_unique<OfflineAudio>();
  std::vector<double> frame_rms;
  std::vector<int> frame_samples;

  void run(uint64_t key_at, uint64_t second_key_at = 0, bool capture = false) {
    FreshStart start;
    std::unique_ptr<OplEmulator> nuked = make_adplug_emulator("nuked", opl_native_rate);
    ASSERT_TRUE(nuked);
    open_offline_audio(*audio, make_sound_card(std::move(nuked), opl_native_rate, song_module_size, 100), 70, capture);
    start.pc->music_player = offline_audio_entry(*audio);
    KeysAfterFrames keys{.key_after = {key_at, second_key_at}};  // frame 0 is never drawn
    keys.drive(*start.pc, [&](Pc&) {
      render_frame_audio(*audio);
      frame_rms.push_back(rms(audio->buffer));
      frame_samples.push_back(static_cast<int>(audio->buffer.size() / 2));
    });
    EXPECT_EQ(run_intro(*start.pc, *start.state), 0);
  }
};

}  // namespace

TEST(OfflineAudio, EachFrameCarriesItsShareOfTheSampleClock) {
  OfflineRun r;
  r.run(700, 701);
  ASSERT_EQ(r.frame_samples.size(), 701u);
  // 49,716 samples a second at 70 frames: 710 or 711 a frame, none lost.
  uint64_t total = 0;
  for (int n : r.frame_samples) {
    EXPECT_TRUE(n == 710 || n == 711) << n;
    total += static_cast<uint64_t>(n);
  }
  EXPECT_EQ(total, 701ull * 49716 / 70);
  EXPECT_EQ(r.audio->card->samples, total);
}

TEST(OfflineAudio, SongPlaysFromTheFirstFrameFadesAndStops) {
  OfflineRun r;
  r.run(400);  // 400 fire frames, then the whole zoom of 129
  ASSERT_EQ(r.frame_rms.size(), 529u);
  double fire = 0;
  for (int f = 0; f < 400; ++f) fire = std::max(fire, r.frame_rms[f]);
  EXPECT_GT(r.frame_rms[0] + r.frame_rms[1] + r.frame_rms[2], 1.0) << "sound from the first frames";
  EXPECT_GT(fire, 1000.0);
  // The fade is asked for before zoom frame 69 (run frame 469): the last
  // zoom frames are quieter than the fire, and the stop leaves the card
  // still: nothing more is written after it.
  double late = 0;
  for (int f = 520; f < 529; ++f) late = std::max(late, r.frame_rms[f]);
  EXPECT_LT(late, fire / 3);
  EXPECT_FALSE(r.audio->card->player.handler_installed);
}

TEST(OfflineAudio, NoFadeWhenASecondKeyCutsTheZoomShort) {
  OfflineRun r;
  r.run(300, 302);
  EXPECT_EQ(r.frame_rms.size(), 302u);
  EXPECT_FALSE(r.audio->card->player.fading);
}

TEST(RegisterCapture, LibadplugsPlayerReplaysEveryWriteAtItsTime) {
  OfflineRun r;
  r.run(1500, 0, /*capture=*/true);  // past one pass of the song and its loop
  const RegisterCapture& capture = r.audio->registers;
  ASSERT_GT(capture.events.size(), 1000u);
  const uint64_t length = offline_audio_ms(*r.audio);
  std::vector<uint8_t> bytes = encode_dro(capture, length);
  ASSERT_FALSE(bytes.empty());

  RecordingOpl opl;
  Cdro2Player player(&opl);
  MemoryProvider provider(bytes);
  ASSERT_TRUE(player.load("capture.dro", provider));
  player.rewind(0);
  opl.writes.clear();
  opl.times.clear();
  for (int guard = 0; guard < 10'000'000; ++guard) {
    const bool more = player.update();
    opl.now += 1000.0 / player.getrefresh();
    if (!more) break;
  }
  ASSERT_EQ(opl.writes.size(), capture.events.size());
  for (size_t i = 0; i < capture.events.size(); ++i) {
    ASSERT_EQ(opl.writes[i].reg, capture.events[i].write.reg) << "write " << i;
    ASSERT_EQ(opl.writes[i].value, capture.events[i].write.value) << "write " << i;
    ASSERT_NEAR(opl.times[i], static_cast<double>(capture.events[i].ms), 1.0) << "write " << i;
  }
  EXPECT_NEAR(opl.now, static_cast<double>(length), 300.0);
}

TEST(RegisterCapture, HeaderAndLongDelays) {
  RegisterCapture capture;
  capture_write(capture, 0, {0x20, 0x01});
  capture_write(capture, 70'000, {0xB0, 0x31});  // a 70-second wait needs long delays
  const std::vector<uint8_t> bytes = encode_dro(capture, 71'000);
  ASSERT_GE(bytes.size(), 28u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "DBRAWOPL");
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 2);   // version 2.0
  EXPECT_EQ(bytes[10] | bytes[11] << 8, 0);
  EXPECT_EQ(bytes[16] | bytes[17] << 8 | bytes[18] << 16, 71'000);
  EXPECT_EQ(bytes[20], 0);  // OPL2
  EXPECT_EQ(bytes[25], 2);  // two registers in the code map
  EXPECT_EQ(bytes[26], 0x20);
  EXPECT_EQ(bytes[27], 0xB0);
  const uint32_t pairs = bytes[12] | bytes[13] << 8 | bytes[14] << 16 | static_cast<uint32_t>(bytes[15]) << 24;
  EXPECT_EQ(bytes.size(), 28u + 2 * pairs);
  uint64_t waited = 0;
  for (size_t i = 28; i < bytes.size(); i += 2) {
    if (bytes[i] == bytes[23]) waited += bytes[i + 1] + 1u;
    if (bytes[i] == bytes[24]) waited += (bytes[i + 1] + 1u) * 256;
  }
  EXPECT_EQ(waited, 71'000u);
}

TEST(RegisterCapture, WrittenAsItComesItIsTheWholeCapturesBytes) {
  // The run's capture past one pass of the song, fed to the stream a frame
  // at a time as the run does: the same file as encoding it whole at the end.
  OfflineRun r;
  r.run(1500, 0, /*capture=*/true);
  const RegisterCapture whole = r.audio->registers;
  const uint64_t length = offline_audio_ms(*r.audio);
  const std::vector<uint8_t> expected = encode_dro(whole, length + 70'000);  // a long wait at the end too
  ASSERT_FALSE(expected.empty());
  TempDir dir;
  const std::string path = (dir / "run.dro").string();
  OutputFile out;
  DroStream dro;
  std::string error;
  ASSERT_TRUE(open_output_file(out, path, Seeking::none, error)) << error;
  ASSERT_TRUE(open_dro_stream(dro, out, error)) << error;
  RegisterCapture part;
  for (size_t i = 0; i < whole.events.size(); ++i) {
    part.events.push_back(whole.events[i]);
    if (i % 37 == 0) {
      ASSERT_TRUE(add_dro_writes(dro, part, error)) << error;
    }
  }
  ASSERT_TRUE(finish_dro(dro, part, length + 70'000, out, error)) << error;
  ASSERT_TRUE(finish_output_file(out, error)) << error;
  const std::string written = read_file(path);
  EXPECT_TRUE(written == std::string(expected.begin(), expected.end())) << written.size() << " bytes against "
                                                                        << expected.size();
  EXPECT_EQ(dir.files(), std::vector<std::string>{"run.dro"}) << "the spool leaves nothing";
}
