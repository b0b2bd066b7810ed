/*
 * Turns operating-system signals into something a run can act on at its own pace. One handler
 * stores the signal number in a flag, which check_stop_signal later turns into an exception in
 * ordinary code; the other walks a fixed table of cleanup hooks and lets the process die.
 * Installing saves the earlier actions, and releasing puts them back.
 */
#include "app/signals.h"

#include <atomic>
#include <iterator>

namespace {
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int hook_slots = 8;

volatile std::sig_atomic_t caught = 0;

struct HookSlot {
  std::atomic<CrashHook> hook{nullptr};
  void* context = nullptr;
};
HookSlot hooks[hook_slots];

struct sigaction previous_stop[std::size(stop_signals)];
struct sigaction previous_crash[std::size(crash_signals)];
bool installed = false;

void note_signal(int signal_number) { caught = signal_number; }

// Restoring the default action before raising again makes the process end by the same signal
// instead of entering this handler once more.
void on_crash(int signal_number) {
  for (int i = hook_slots; i-- > 0;)
    if (CrashHook hook = hooks[i].hook.load()) hook(hooks[i].context);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install(const int* signals, size_t count, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < count; ++i) sigaction(signals[i], &action, &previous[i]);
}
}  // namespace

void catch_stop_signals() {
  caught = 0;
  // A second install would save these handlers as the previous ones, and release_signals could
  // then never restore the originals.
  if (installed) return;
  install(stop_signals, std::size(stop_signals), note_signal, previous_stop);
  install(crash_signals, std::size(crash_signals), on_crash, previous_crash);
  installed = true;
}

void release_signals() {
  if (!installed) return;
  for (size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &previous_stop[i], nullptr);
  for (size_t i = 0; i < std::size(crash_signals); ++i) sigaction(crash_signals[i], &previous_crash[i], nullptr);
  installed = false;
}

int stop_signal() { return caught; }

void check_stop_signal() {
  if (caught) throw Stopped{caught};
}

int add_crash_hook(CrashHook hook, void* context) {
  for (int i = 0; i < hook_slots; ++i) {
    if (hooks[i].hook.load()) continue;
    // The context goes in first because a non-null hook marks the slot as live to on_crash.
    hooks[i].context = context;
    hooks[i].hook.store(hook);
    return i;
  }
  return -1;
}

void remove_crash_hook(int slot) {
  if (slot >= 0 && slot < hook_slots) hooks[slot].hook.store(nullptr);
}
