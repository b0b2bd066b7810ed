#pragma once
// An output of a run, and the one way it reaches its name.
//
// A regular file, or a name that does not exist yet, is written into an
// unnamed file in its folder, reached only through our descriptor, which
// is given the name (under a hidden one first, then renamed over it) only
// when complete: a broken-off run never leaves a truncated file, and no
// other user can swap a name of ours for a link while it is written. Its
// mode and owner are those of the file it replaces, given once it is
// complete. The
// folder is held open from the start: an output whose folder is moved or
// renamed during the run is finished where the folder went. A symbolic
// link is followed: the file it points at is the one replaced, and the
// link stays; in a sticky world-writable folder (/tmp) only a link owned by
// the writer or by the folder's owner is followed, as the kernel follows
// links there. A file the writer may not write (mode 0444 for a user) is
// refused as the shell's `>` refuses it; a file replaced keeps its mode,
// and its owner and group where the writer may give them (root may).
// Anything else (a device such as /dev/null, a FIFO, a pipe, "-" for
// standard output, or a name of one of our own open descriptors such as
// /dev/stdout and /dev/fd/N, which is that descriptor under the rules of
// "-") is never replaced: it is written straight through when the format
// can be written that way, and refused otherwise.
//
// Every error reads "cannot write 'PATH': REASON", with the path quoted
// and its control characters escaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/message_text.h"

// What a format asks of the file it goes into.
enum class Seeking {
  none,    // written front to back: streams into a pipe
  needed,  // goes back to fill in a header or an index: a pipe cannot take it
};

struct OutputFile {
  std::string path;       // the name asked for ("-": standard output)
  std::string target;     // the file written through (a device, a FIFO); empty otherwise
  int fd = -1;            // open for writing while the output is open
  bool through = false;   // written straight into a device, FIFO or standard output
  bool unnamed = false;   // an unnamed file in the folder, named only when finished
  int dir_fd = -1;        // the folder the file goes into, held open
  std::string name;       // the file's name in that folder
  std::string temporary_name;  // a named temporary's name in that folder (where the folder takes no
                               // unnamed file, or a dump's file), while unfinished
  int made_slot = -1;     // the named temporary, noted for removal on any way out
  std::string folder_path;  // (Windows) the folder as named when opened, where the system cannot
                            // tell from `dir_fd` where it is now
  // What the finished file is given: the mode, and the owner and group, of
  // the file it replaces, or else what any new file gets.
  unsigned int mode = 0;
  bool keeps_owner = false;
  unsigned int uid = 0, gid = 0;
};

// The file a name would write: symbolic links followed, made absolute.
// For "-", standard output's own file. Empty when it cannot be told.
std::string resolved_output_path(const std::string& path);

// Opens the folder `path` names from `start` (AT_FDCWD: the current
// folder) one name at a time, every symbolic link on the way followed only
// under the rule above; O_PATH. With `made`, missing folders are made (as
// `mkdir -p`), each noted there outermost first. -1 with errno set.
struct MadeFolder {
  int parent_fd = -1;  // held open while noted
  std::string name;
  int slot = -1;       // its note (host/made_entry.h)
};
int open_folder_by_rule(int start, const std::string& path, std::vector<MadeFolder>* made = nullptr);

// Where a name leads, every link on it followed under the rule above:
// the folder, open (O_PATH), and the name in it. A link of /proc's that
// leads to no path (a pipe, a socket: "pipe:[N]") is where the walk ends:
// the kernel follows it on open; one of our own descriptors' links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is that descriptor. False with
// errno set (EACCES for a link the rule does not follow).
struct OutputPlace {
  int dir_fd = -1;
  std::string name;
  bool kernel_link = false;  // `name` is such a link of /proc's
  int own_fd = -1;  // the name is one of this process's own open descriptors (/dev/stdout, /dev/fd/N)
};
bool find_output_place(const std::string& path, OutputPlace& place);

// A hidden name beside `name` for a file or folder in the making:
// ".NAME.part-XXXXXX" with the X replaced, NAME shortened where the whole
// would pass the folder's limit on a name's length.
std::string hidden_name_for(int dir_fd, const std::string& name);
// The same for a folder whose names hold at most `longest` bytes: the part
// both systems share, NAME cut only between UTF-8 characters.
std::string hidden_name_within(const std::string& name, size_t longest);

// While a folder is made under a hidden name (a dump), an output named
// inside it goes into the hidden folder instead, and appears with it.
// `folder` is the folder's own name as resolved_output_path gives it;
// `dir_fd` -1 ends the stand-in.
void stand_in_for_folder(const std::string& folder, int dir_fd);

// Opens the output as above. False with a one-line `error`; nothing is
// left behind then.
bool open_output_file(OutputFile& file, const std::string& path, Seeking seeking, std::string& error);

// Opens NAME, new, in a folder of the run's own making (a dump's hidden
// folder): written straight, with no temporary of its own. `path` is the
// name for messages.
bool open_output_in_folder(OutputFile& file, int dir_fd, const std::string& name, const std::string& path,
                           std::string& error);

// Opens a second temporary beside an open output's (one not written
// through), with its mode, owner and group, as `fresh`; the output is left
// as it is, to be abandoned once `fresh` holds what it needs.
bool open_temporary_beside(const OutputFile& file, OutputFile& fresh, std::string& error);

// Writes all of `bytes`. False with a one-line `error`.
bool write_output(OutputFile& file, const void* bytes, size_t size, std::string& error);

// Gives the output its name (and its mode and owner). False with a
// one-line `error`; nothing of it is left then.
bool finish_output_file(OutputFile& file, std::string& error);

// Closes the output and removes what an unfinished one left.
void abandon_output_file(OutputFile& file);

// How a helper program (the encoder) writes an open output: the
// descriptor to hand it as its standard output (-1: none), and the name
// by which it opens the file itself to seek in it (an MP4's index, a
// WebM's cues), or empty when it writes its standard output front to back
// (a device, a pipe). On Linux that name is its standard output reopened
// (/proc/self/fd/1), so the file still has no name another user could
// swap; on Windows it is the hidden temporary's full name, which is held
// open shared for writing from then on. The descriptor is moved above
// `highest_child_fd`. False with the reason in `error`.
struct OutputForChild {
  int fd = -1;
  std::string name;
};
bool output_for_child(OutputFile& file, int highest_child_fd, OutputForChild& out, std::string& error);
