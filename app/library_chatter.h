#pragma once
// What the display and sound libraries print on standard error of their
// own accord while they start (a driver they tried, a setting they miss)
// is kept back, so that the program's own one-line messages stand alone;
// --verbose passes it on.
#include <string>

struct LibraryChatter {
  int saved_stderr = -1;  // standard error while it is held
  int held = -1;          // where the libraries' text goes meanwhile
};

// From here on, standard error goes into a buffer of its own.
void hold_library_chatter(LibraryChatter& chatter);

// What was written to standard error since it was held; empty when it is
// not held.
std::string held_library_chatter(const LibraryChatter& chatter);

// Standard error back; what was written meanwhile is copied to it when
// `pass_on`, and dropped otherwise.
void release_library_chatter(LibraryChatter& chatter, bool pass_on);
