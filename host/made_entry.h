#pragma once
// Names a run made (a dump's hidden folder, the folders made to hold it, a
// finished file's hidden name for the moment before its rename), noted so
// that every way out removes them, a signal's handler included. An entry is
// removed only while it is still the one we made (same device and inode)
// and never through a link: a folder another user may change can have had
// its names swapped in the meantime.
#include <sys/stat.h>

// Notes NAME in the open folder `dir_fd` (which the caller keeps open until
// forget_made_entry) as made, with its status `st`. For a folder,
// `contents_fd` is the folder itself, open, when what it holds goes with
// it; -1 otherwise. Returns a slot, or -1 when all are taken.
int note_made_entry(int dir_fd, const char* name, const struct stat& st, int contents_fd = -1);

// The entry stays (it was finished): it is no longer removed.
void forget_made_entry(int& slot);

// Removes the entry now (when still ours) and forgets it.
void remove_made_entry(int& slot);

// Removes every entry still noted, newest first. Async-signal-safe: for
// the handler of a signal that ends the process.
void remove_made_entries();
