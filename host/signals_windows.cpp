#include <windows.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <system_error>

#include "host/signals.h"
#include "host/wide_text.h"

// Windows has no stop signals: the console tells its programs of Ctrl+C,
// Ctrl+Break and its own closing through a control handler, on a thread of
// its own. Each is noted as the signal it stands for, so that the run
// unwinds and exits with the same code as on Linux: Ctrl+C as SIGINT
// (130), Ctrl+Break as SIGTERM (143), the console closed, the user logged
// off or the system shut down as SIGHUP (129), as when a terminal goes.
namespace {
constexpr int signal_interrupt = 2;
constexpr int signal_hangup = 1;
constexpr int signal_terminate = 15;
// After the handler returns from a close, log-off or shut-down event the
// system ends the process at once, and it gives a handler about 5 s: the
// run has that long to unwind, less a margin.
constexpr DWORD close_grace_ms = 4000;

constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL};

std::atomic<int> caught{0};
bool installed = false;
HANDLE unwound = nullptr;  // set once the run has put everything away
using Handler = void (*)(int);
Handler previous_crash[std::size(crash_signals)];

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      caught = signal_interrupt;
      return TRUE;
    case CTRL_BREAK_EVENT:
      caught = signal_terminate;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      caught = signal_hangup;
      // Returning ends the process: first let the run finish unwinding.
      if (unwound) WaitForSingleObject(unwound, close_grace_ms);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_crash(int signal_number) {
  run_crash_hooks();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
}  // namespace

std::string catch_stop_signals() {
  caught = 0;
  if (installed) return {};
  if (!unwound) unwound = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (unwound) ResetEvent(unwound);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE))
    return "cannot catch Ctrl+C: " + windows_error_text(GetLastError());
  for (size_t i = 0; i < std::size(crash_signals); ++i) {
    previous_crash[i] = std::signal(crash_signals[i], on_crash);
    // One ignored by whoever started us stays ignored.
    if (previous_crash[i] == SIG_IGN) std::signal(crash_signals[i], SIG_IGN);
  }
  installed = true;
  return {};
}

std::string release_signals() {
  if (!installed) return {};
  std::string failure;
  if (!SetConsoleCtrlHandler(on_console_event, FALSE))
    failure = "cannot put back the handling of Ctrl+C: " + windows_error_text(GetLastError());
  for (size_t i = 0; i < std::size(crash_signals); ++i)
    if (previous_crash[i] != SIG_ERR) std::signal(crash_signals[i], previous_crash[i]);
  if (unwound) SetEvent(unwound);
  installed = false;
  return failure;
}

int stop_signal() { return caught; }

// No job control: nothing suspends a console program.
std::string catch_suspend_signals() { return {}; }
std::string release_suspend_signals() { return {}; }
bool take_suspend_request() { return false; }
bool take_continued() { return false; }
std::string suspend_now() { return {}; }

// The console's events come on a thread of the system's own, whatever
// threads the run starts.
std::string with_run_signals_blocked(const std::function<void()>& start) {
  try {
    start();
  } catch (const std::system_error& e) {
    return e.what();
  }
  return {};
}
