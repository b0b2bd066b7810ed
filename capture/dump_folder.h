#pragma once
// A dump: a folder of files written during a run, which appears under its
// name only when complete. It is made under a hidden name beside its own
// and renamed at the end; a run that fails or is stopped leaves nothing.
// The name must be free, an empty folder, or a previous dump (only the
// files a dump writes, and those the run's other outputs will replace),
// which is then replaced as a whole; anything else is refused before the
// run. The folder that holds it is held open: moved during the run, the
// dump appears where it went. The hidden folder is ours alone (mode 0700)
// until complete, reached through its descriptor, and its clean-up removes
// only what we made there, never through a link: another user who may
// change the folder that holds it cannot turn it on a folder of theirs.
#include <string>
#include <vector>

#include "host/output_file.h"

struct DumpFolder {
  std::string path;      // as asked, for messages
  std::string resolved;  // as resolved_output_path gives it
  int parent_fd = -1;    // the folder that holds it
  std::string name;      // its name there
  std::string hidden;    // the name it is made under there
  int fd = -1;           // the hidden folder, while it is made
  bool replaces = false;  // a folder is there now, to be replaced by the dump
  std::vector<std::string> replaced_names;  // the files it held: they go with it
  int hidden_slot = -1;   // the hidden folder's note, for removal on any way out (host/made_entry.h)
  unsigned long long replaced_dev = 0, replaced_ino = 0;  // the folder it replaces
  // What the dump is given once complete: the mode, owner and group of
  // the folder it replaces, or a new folder's.
  unsigned int mode = 0;
  bool keeps_owner = false;
  unsigned int uid = 0, gid = 0;
  std::vector<MadeFolder> made_parents;  // folders made to hold it, outermost first
};

// True for the names a dump writes: frame-NNNNNN.png (six digits, more
// from frame 1000000 on), endscreen.bin, endscreen.png.
bool is_dump_file_name(const std::string& name);

// Makes the hidden folder, and the folders that are to hold it. `also` are
// the files (as resolved_output_path gives them) of the run's other
// outputs, which may already be in a previous dump. False with a one-line
// `error`; nothing is left behind then.
bool open_dump(DumpFolder& dump, const std::string& path, const std::vector<std::string>& also, std::string& error);

// Opens one of the dump's files, new, in the hidden folder.
bool open_dump_file(DumpFolder& dump, const std::string& name, OutputFile& file, std::string& error);

// Puts the complete dump under its name, in place of what was there.
bool finish_dump(DumpFolder& dump, std::string& error);

// Removes the unfinished dump and the folders made for it (while empty).
void abandon_dump(DumpFolder& dump);
