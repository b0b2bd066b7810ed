#include "host/signals.h"

#include <atomic>

namespace {
constexpr int hook_slots = 8;

// A crash handler reads the slots while the run may be changing them:
// each hook is one atomic word, its context written before it.
struct HookSlot {
  std::atomic<CrashHook> hook{nullptr};
  void* context = nullptr;
};
HookSlot hooks[hook_slots];
}  // namespace

void check_stop_signal() {
  if (const int signal_number = stop_signal()) throw Stopped{signal_number};
}

void run_crash_hooks() {
  for (int i = hook_slots; i-- > 0;)
    if (CrashHook hook = hooks[i].hook.exchange(nullptr)) hook(hooks[i].context);
}

int add_crash_hook(CrashHook hook, void* context) {
  for (int i = 0; i < hook_slots; ++i) {
    if (hooks[i].hook.load()) continue;
    hooks[i].context = context;
    hooks[i].hook.store(hook);
    return i;
  }
  return -1;
}

void remove_crash_hook(int slot) {
  if (slot >= 0 && slot < hook_slots) hooks[slot].hook.store(nullptr);
}
