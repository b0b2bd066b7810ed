/*
 * Keeps the number of the latest stop signal in a flag the handler sets, for ordinary code to poll
 * or to throw as Stopped.
 */
#include "app/stop_signals.h"

#include <initializer_list>

namespace {
volatile std::sig_atomic_t caught = 0;

void note_signal(int signal_number) { caught = signal_number; }
}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int stop_signal() { return caught; }

void check_stop_signal() {
  if (caught) throw Stopped{caught};
}
