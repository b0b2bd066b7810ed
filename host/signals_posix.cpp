#include "host/signals.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Every other signal whose default action ends the process: a crash, a
// core dump asked for (SIGQUIT), a limit reached (SIGXCPU, SIGXFSZ), a
// timer or a user's signal nobody here asked for. Each ends the process at
// once, after its hooks have run, as the signal would have; the real-time
// signals are added when the handlers go in.
constexpr int fixed_crash_signals[] = {SIGSEGV,   SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGQUIT, SIGTRAP,
                                       SIGSYS,    SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                       SIGPROF,   SIGIO,   SIGPWR,  SIGSTKFLT, SIGPIPE};
std::vector<int> crash_signals;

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
std::vector<struct sigaction> previous_crash;
bool installed = false;

void note_signal(int signal_number) { caught = signal_number; }

void on_crash(int signal_number, siginfo_t* info, void*) {
  // SIGPIPE the kernel raised for a write of ours into a pipe whose reader
  // has gone: the write fails with EPIPE, which is reported as the error it
  // is. Sent by anyone else, it ends the process as the others do.
  if (signal_number == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
  run_crash_hooks();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// "cannot catch SIGINT: REASON", with errno's reason.
std::string signal_failure(const char* what, int signal_number) {
  const char* name = ::sigabbrev_np(signal_number);
  return std::string(what) + " " + (name ? std::string("SIG") + name : std::to_string(signal_number)) + ": " +
         std::strerror(errno);
}

// Puts back the first `count` of `signals` as `previous` had them; the
// first failure's text, or empty.
std::string put_back(const int* signals, size_t count, const struct sigaction* previous) {
  std::string failure;
  for (size_t i = 0; i < count; ++i)
    if (::sigaction(signals[i], &previous[i], nullptr) != 0 && failure.empty())
      failure = signal_failure("cannot put back the handler of", signals[i]);
  return failure;
}

// Installs `handler` for each of `signals`; on a failure, what was
// installed is put back and the failure's text returned.
std::string install(const int* signals, size_t count, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < count; ++i) {
    if (::sigaction(signals[i], &action, &previous[i]) != 0) {
      const std::string failure = signal_failure("cannot catch", signals[i]);
      put_back(signals, i, previous);
      return failure;
    }
  }
  return {};
}

// A CPU-time limit (ulimit -t) ends the process with SIGKILL at its hard
// value, which nothing can clean up after; with the soft limit a second
// under it, SIGXCPU comes first, and its hooks run.
void warn_before_cpu_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 2) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max - 1;
    ::setrlimit(RLIMIT_CPU, &limit);
  }
}
}  // namespace

std::string catch_stop_signals() {
  caught = 0;
  if (installed) return {};
  if (std::string failure = install(stop_signals, std::size(stop_signals), note_signal, previous_stop);
      !failure.empty())
    return failure;
  crash_signals.assign(std::begin(fixed_crash_signals), std::end(fixed_crash_signals));
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) crash_signals.push_back(s);
  previous_crash.assign(crash_signals.size(), {});
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < crash_signals.size(); ++i) {
    // A signal ignored by whoever started us stays ignored: with SIGPIPE
    // ignored, a closed pipe is a write error, reported as one; with
    // SIGXFSZ ignored, a file at its size limit.
    bool ok = ::sigaction(crash_signals[i], nullptr, &previous_crash[i]) == 0;
    const bool ignored = !(previous_crash[i].sa_flags & SA_SIGINFO) && previous_crash[i].sa_handler == SIG_IGN;
    if (ok && !ignored) ok = ::sigaction(crash_signals[i], &action, nullptr) == 0;
    if (!ok) {
      const std::string failure = signal_failure("cannot catch", crash_signals[i]);
      put_back(crash_signals.data(), i, previous_crash.data());
      put_back(stop_signals, std::size(stop_signals), previous_stop);
      return failure;
    }
  }
  warn_before_cpu_limit();
  installed = true;
  return {};
}

std::string release_signals() {
  if (!installed) return {};
  installed = false;
  std::string failure = put_back(stop_signals, std::size(stop_signals), previous_stop);
  const std::string crash_failure = put_back(crash_signals.data(), crash_signals.size(), previous_crash.data());
  return failure.empty() ? crash_failure : failure;
}

int stop_signal() { return caught; }

std::string catch_suspend_signals() {
  suspend_requested = 0;
  continued = 0;
  if (suspend_installed) return {};
  std::string failure = install(suspend_signals, std::size(suspend_signals), note_suspend_signal, previous_suspend);
  suspend_installed = failure.empty();
  return failure;
}

std::string release_suspend_signals() {
  if (!suspend_installed) return {};
  suspend_installed = false;
  return put_back(suspend_signals, std::size(suspend_signals), previous_suspend);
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

std::string suspend_now() {
  suspend_requested = 0;
  // The default action, for this one signal: the shell sees the job stop.
  // Without it, raising the signal would only note it again.
  struct sigaction default_action {}, ours {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  if (::sigaction(SIGTSTP, &default_action, &ours) != 0) return signal_failure("cannot stop on", SIGTSTP);
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  std::string failure;
  if (::sigprocmask(SIG_UNBLOCK, &tstp, &before) != 0) {
    failure = signal_failure("cannot unblock", SIGTSTP);
  } else {
    ::raise(SIGTSTP);
    // Here once continued (or at once in an orphaned process group, where
    // the kernel drops the signal: nobody would be there to continue us).
    if (::sigprocmask(SIG_SETMASK, &before, nullptr) != 0) failure = signal_failure("cannot block again", SIGTSTP);
  }
  if (::sigaction(SIGTSTP, &ours, nullptr) != 0 && failure.empty())
    failure = signal_failure("cannot catch", SIGTSTP);
  return failure;
}

std::string with_run_signals_blocked(const std::function<void()>& start) {
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&ending, s);
  if (const int e = ::pthread_sigmask(SIG_BLOCK, &ending, &previous)) return std::strerror(e);
  std::string failure;
  try {
    start();
  } catch (const std::system_error& e) {
    failure = e.what();
  }
  if (const int e = ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); e && failure.empty()) failure = std::strerror(e);
  return failure;
}
