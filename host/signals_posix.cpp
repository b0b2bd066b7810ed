#include "host/signals.h"

#include <iterator>

#include <signal.h>

namespace {
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// SIGQUIT (a core dump asked for) and SIGPIPE (a write into a pipe whose
// reader has gone) end the process at once as a crash does, so their hooks
// run too.
constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGPIPE};

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t suspend_requested = 0;
volatile std::sig_atomic_t continued = 0;
constexpr int suspend_signals[] = {SIGTSTP, SIGCONT};
struct sigaction previous_suspend[std::size(suspend_signals)];
bool suspend_installed = false;

void note_suspend_signal(int signal_number) {
  if (signal_number == SIGTSTP)
    suspend_requested = 1;
  else
    continued = 1;
}

struct sigaction previous_stop[std::size(stop_signals)];
struct sigaction previous_crash[std::size(crash_signals)];
bool installed = false;

void note_signal(int signal_number) { caught = signal_number; }

void on_crash(int signal_number) {
  run_crash_hooks();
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
  if (installed) return;
  install(stop_signals, std::size(stop_signals), note_signal, previous_stop);
  install(crash_signals, std::size(crash_signals), on_crash, previous_crash);
  // A signal ignored by whoever started us stays ignored: with SIGPIPE
  // ignored, a closed pipe is a write error, reported as one.
  for (size_t i = 0; i < std::size(crash_signals); ++i)
    if (previous_crash[i].sa_handler == SIG_IGN) sigaction(crash_signals[i], &previous_crash[i], nullptr);
  installed = true;
}

void release_signals() {
  if (!installed) return;
  for (size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &previous_stop[i], nullptr);
  for (size_t i = 0; i < std::size(crash_signals); ++i) sigaction(crash_signals[i], &previous_crash[i], nullptr);
  installed = false;
}

int stop_signal() { return caught; }

void catch_suspend_signals() {
  suspend_requested = 0;
  continued = 0;
  if (suspend_installed) return;
  install(suspend_signals, std::size(suspend_signals), note_suspend_signal, previous_suspend);
  suspend_installed = true;
}

void release_suspend_signals() {
  if (!suspend_installed) return;
  for (size_t i = 0; i < std::size(suspend_signals); ++i)
    sigaction(suspend_signals[i], &previous_suspend[i], nullptr);
  suspend_installed = false;
}

bool take_suspend_request() {
  if (!suspend_requested) return false;
  suspend_requested = 0;
  return true;
}

bool take_continued() {
  if (!continued) return false;
  continued = 0;
  return true;
}

void suspend_now() {
  // The default action, for this one signal: the shell sees the job stop.
  struct sigaction default_action {}, ours {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGTSTP, &default_action, &ours);
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &before);
  ::raise(SIGTSTP);
  // Here once continued (or at once in an orphaned process group, where
  // the kernel drops the signal: nobody would be there to continue us).
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  suspend_requested = 0;
}
