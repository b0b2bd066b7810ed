#pragma once
// Ctrl+C, SIGTERM and SIGHUP end a window or headless run cleanly: the
// handler only notes the signal; the front end sees it after the frame in
// progress, unwinds (the sound stopped, unfinished files removed) and exits
// with 128 + the signal's number.
#include <csignal>

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void catch_stop_signals();

// The signal caught, or 0.
int stop_signal();

// Thrown by a front end's frame hook once a stop signal has come.
struct Stopped {
  int signal_number;
};

// Throws Stopped when a stop signal has come.
void check_stop_signal();
