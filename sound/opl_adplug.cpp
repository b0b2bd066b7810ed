#include "sound/opl_adplug.h"

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "pc/opl_cores.h"
#ifdef _WIN32
#include "sound/glibc_random.h"
#endif

namespace {
enum class Core { nuked, woody, mame, ken };

// The state the cores other than Nuked share, and the lock they take turns
// under. Set up on first use and kept for the process's life.
struct SharedCores {
  std::mutex lock;
  bool ken_alive = false;      // Ken's core holds its one chip
  int woody_rate = 0;          // the rate Woody's globals are set up for
  OPLChipClass woody_setup;    // initialised only to set those globals
  FM_OPL* mame_idle = nullptr; // rendered for no samples: the MAME core's "last chip" is never ours
};

SharedCores& shared_cores() {
  static SharedCores* shared = new SharedCores;  // outlives every static instance
  return *shared;
}

// A random sequence of the instance's own for the rand() a core draws its
// rhythm noise from, started as a fresh process's is, on its first turn.
struct RandomState {
  std::array<char, 128> bytes{};
  bool started = false;
};

struct AdplugEmulator final : OplEmulator {
  Core kind;
  int sample_rate;
  std::unique_ptr<Copl> core;
  bool mono = false;          // the core gives one side: we copy it to both
  std::vector<int16_t> side;  // its mono output
  RandomState random;

  // One call into a core that shares state: under the lock, with the
  // instance's own rate, chip and random sequence in place.
  class Turn {
   public:
    explicit Turn(AdplugEmulator& e) : emulator(e) {
      if (emulator.kind == Core::nuked) return;
      SharedCores& shared = shared_cores();
      hold = std::unique_lock(shared.lock);
      if (emulator.kind == Core::woody && shared.woody_rate != emulator.sample_rate) {
        shared.woody_setup.adlib_init(static_cast<Bit32u>(emulator.sample_rate), 2, 2);
        shared.woody_rate = emulator.sample_rate;
      }
      if (emulator.kind == Core::mame) {
        // The core copies a chip's tables into its globals only when the
        // chip differs from the one it rendered last (so a lone chip would
        // keep its first ones): render another for no samples first.
        if (!shared.mame_idle) shared.mame_idle = OPLCreate(OPL_TYPE_YM3812, 3579545, opl_native_rate);
        INT16 none = 0;
        YM3812UpdateOne(shared.mame_idle, &none, 0);
      }
      RandomState& random = emulator.random;
      if (random.started) {
        outer_random = setstate(random.bytes.data());
      } else {
        outer_random = initstate(1, random.bytes.data(), random.bytes.size());
        random.started = true;
      }
    }
    ~Turn() {
      if (outer_random) setstate(outer_random);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    AdplugEmulator& emulator;
    std::unique_lock<std::mutex> hold;
    char* outer_random = nullptr;
  };

  AdplugEmulator(Core k, int rate) : kind(k), sample_rate(rate) {}

  ~AdplugEmulator() override {
    Turn turn(*this);
    if (kind == Core::ken && core) shared_cores().ken_alive = false;
    core.reset();
  }

  void write(uint8_t reg, uint8_t value) override {
    Turn turn(*this);
    core->write(reg, value);
  }

  void generate(int16_t* stereo, int frames) override {
    Turn turn(*this);
    // The cores take their count in frames and keep buffers of their own;
    // ask in slices they are sure to handle.
    constexpr int slice = 512;
    while (frames > 0) {
      const int n = std::min(frames, slice);
      if (mono) {
        side.resize(slice);
        core->update(side.data(), n);
        for (int i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = side[i];
      } else {
        core->update(stereo, n);
      }
      stereo += 2 * n;
      frames -= n;
    }
  }
};

bool core_named(std::string_view name, Core& kind) {
  if (name == "nuked")
    kind = Core::nuked;
  else if (name == "dosbox" || name == "woody")
    kind = Core::woody;
  else if (name == "mame" || name == "emuopl")
    kind = Core::mame;
  else if (name == "ken")
    kind = Core::ken;
  else
    return false;
  return true;
}
}  // namespace

std::span<const std::string_view> adplug_emulator_names() { return opl_emulator_names; }

bool adplug_emulator_runs_alone(std::string_view name) { return name == "ken"; }

std::unique_ptr<OplEmulator> make_adplug_emulator(std::string_view name, int sample_rate) {
  Core kind{};
  if (!core_named(name, kind)) return nullptr;
  auto emulator = std::make_unique<AdplugEmulator>(kind, sample_rate);
  AdplugEmulator::Turn turn(*emulator);
  // 16-bit output throughout. Nuked OPL3 always gives stereo; the MAME core
  // in stereo would put a second chip on the right, so it runs mono.
  switch (kind) {
    case Core::nuked:
      emulator->core = std::make_unique<CNemuopl>(sample_rate);
      break;
    case Core::woody:
      emulator->core = std::make_unique<CWemuopl>(sample_rate, true, true);
      break;
    case Core::mame:
      emulator->core = std::make_unique<CEmuopl>(sample_rate, true, false);
      emulator->mono = true;
      break;
    case Core::ken:
      if (shared_cores().ken_alive) return nullptr;
      shared_cores().ken_alive = true;
      emulator->core = std::make_unique<CKemuopl>(sample_rate, true, true);
      break;
  }
  emulator->core->init();
  return emulator;
}

bool attach_adplug_emulator(OplChip& chip, std::string_view name, int sample_rate) {
  auto emulator = make_adplug_emulator(name, sample_rate);
  if (!emulator) return false;
  opl_attach_emulator(chip, std::move(emulator), sample_rate);
  return true;
}
