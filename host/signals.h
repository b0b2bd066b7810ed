#pragma once
// The one place a run's signals are handled, for every front end.
//
// Ctrl+C, SIGTERM and SIGHUP end a run cleanly: the handler only notes the
// signal; the run sees it after the frame in progress, unwinds (the sound
// stopped, unfinished files removed, the terminal put back) and exits with
// 128 + the signal's number.
//
// Every other signal whose default ends the process (a crash such as
// SIGSEGV or SIGABRT, SIGQUIT, SIGXCPU at a CPU-time limit, SIGUSR1,
// SIGALRM, the real-time signals, ...) cannot unwind: its handler runs
// the cleanup hooks, async-signal-safe work such as putting the terminal
// back, ending the encoder and removing the folders the run made, and then
// dies of the signal as before. A signal ignored when the program started
// stays ignored. SIGPIPE that the kernel raises for a write of ours into a
// pipe whose reader has gone is no end: the write fails with EPIPE, and
// the run ends with that error.
#include <csignal>
#include <functional>
#include <string>

// Installs the handlers. Call before creating anything a signal should
// clean up, so that no moment is left uncovered. Empty, or why a handler
// could not go in ("cannot catch SIGINT: REASON"); none is left in then.
std::string catch_stop_signals();

// Puts back the handlers found before catch_stop_signals. Empty, or why
// one could not be put back.
std::string release_signals();

// The stop signal caught, or 0.
int stop_signal();

// Thrown by a front end's frame hook once a stop signal has come, or when
// its own input asks to stop (Ctrl+C read from a raw terminal).
struct Stopped {
  int signal_number;
};

// Throws Stopped when a stop signal has come.
void check_stop_signal();

// Job control, for a front end that has a terminal to give back: SIGTSTP
// is noted, not obeyed at once, so that the front end can put the
// terminal back first and then stop (suspend_now); SIGCONT is noted so
// that it can take the terminal again and redraw, however it was stopped.
// Each gives empty, or why a handler could not go in or be put back.
std::string catch_suspend_signals();
std::string release_suspend_signals();
bool take_suspend_request();  // a SIGTSTP came since the last call
bool take_continued();        // a SIGCONT came since the last call

// Stops the process as SIGTSTP would have (the shell sees a stopped job)
// and returns once it is continued. Empty, or why it could not stop (or
// take SIGTSTP back after).
std::string suspend_now();

// Work a crash handler does before the process dies. It must be
// async-signal-safe: write, tcsetattr, kill, unlink and the like.
using CrashHook = void (*)(void* context);

// Registers a hook; the hooks run newest first. Returns its slot for
// remove_crash_hook, or -1 when all slots are taken.
int add_crash_hook(CrashHook hook, void* context);
void remove_crash_hook(int slot);

// Runs the hooks now, for a way out that cannot unwind either.
void run_crash_hooks();

// Runs `start` with the signals the run's own thread takes (the stop
// signals, SIGQUIT, SIGWINCH and job control) blocked, so that a thread it
// starts takes none of them. Empty, or why it failed (a thread that could
// not be made).
std::string with_run_signals_blocked(const std::function<void()>& start);
