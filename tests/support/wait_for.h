#pragma once
// Waiting for something another process does: a window drawn, a file
// written, a program gone. A wait ends as soon as the thing happens, so its
// limit only says how long a failing test takes to give up; limits are
// stretched on machines with fewer cores, where a busy run is slower.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace test_time {
// 1 on eight cores or more, 4 on two; FIREINTRO_WAIT_SCALE multiplies it
// (as for a sanitized build on a slow machine).
inline double wait_scale() {
  // The cores this process may run on, as nproc counts them.
  cpu_set_t allowed;
  const long cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed))
                                                                          : std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  double scale = std::max(1.0, 8.0 / static_cast<double>(cores));
  if (const char* extra = std::getenv("FIREINTRO_WAIT_SCALE")) {
    const double factor = std::atof(extra);
    if (factor > 0) scale *= factor;
  }
  return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * wait_scale()));
}
}  // namespace test_time

// Polls until `ready` holds or the (scaled) limit has passed; the answer is
// `ready` asked once more at the end.
template <typename Predicate>
bool wait_for(Predicate ready, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + test_time::scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}
