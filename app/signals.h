#pragma once
// The one place a run's signals are handled, for every front end.
//
// Ctrl+C, SIGTERM and SIGHUP end a run cleanly: the handler only notes the
// signal; the run sees it after the frame in progress, unwinds (the sound
// stopped, unfinished files removed, the terminal put back) and exits with
// 128 + the signal's number.
//
// A crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) cannot unwind: its
// handler runs the cleanup hooks, async-signal-safe work such as putting
// the terminal back or stopping the encoder, and then dies of the signal
// as before.
#include <csignal>

// Installs the handlers. Call before creating anything a signal should
// clean up, so that no moment is left uncovered.
void catch_stop_signals();

// Puts back the handlers found before catch_stop_signals.
void release_signals();

// The stop signal caught, or 0.
int stop_signal();

// Thrown by a front end's frame hook once a stop signal has come, or when
// its own input asks to stop (Ctrl+C read from a raw terminal).
struct Stopped {
  int signal_number;
};

// Throws Stopped when a stop signal has come.
void check_stop_signal();

// Work a crash handler does before the process dies. It must be
// async-signal-safe: write, tcsetattr, kill, unlink and the like.
using CrashHook = void (*)(void* context);

// Registers a hook; the hooks run newest first. Returns its slot for
// remove_crash_hook, or -1 when all slots are taken.
int add_crash_hook(CrashHook hook, void* context);
void remove_crash_hook(int slot);
