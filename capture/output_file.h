#pragma once
// An output of a run, and the one way it reaches its name.
//
// A regular file, or a name that does not exist yet, is written under a
// hidden temporary name beside it and renamed over it only when complete,
// so a broken-off run never leaves a truncated file under that name. A
// symbolic link is followed: the file it points at is the one replaced, and
// the link stays. Anything else (a device such as /dev/null, a FIFO, a
// pipe, "-" for standard output) is never replaced: it is written straight
// through when the format can be written that way, and refused otherwise.
//
// Every error reads "cannot write 'PATH': REASON", with the path quoted
// and its control characters escaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a format asks of the file it goes into.
enum class Seeking {
  none,    // written front to back: streams into a pipe
  needed,  // goes back to fill in a header or an index: a pipe cannot take it
};

struct OutputFile {
  std::string path;       // the name asked for ("-": standard output)
  std::string target;     // the file the bytes end up in, links followed
  std::string temporary;  // written here until complete; empty when written through
  int fd = -1;            // open for writing while the output is open
  bool through = false;   // written straight into a device, FIFO or standard output
};

// A text as it goes into a message: quoted, with control characters
// escaped, so that the message stays one line whatever was typed.
std::string in_quotes(std::string_view text);

// "cannot write 'PATH': REASON".
std::string write_error(const std::string& path, const std::string& reason);
std::string write_error(const std::string& path, int error_number);

// The file a name would write: symbolic links followed, made absolute.
// For "-", standard output's own file. Empty when it cannot be told.
std::string resolved_output_path(const std::string& path);

// Opens the output as above. False with a one-line `error`; nothing is
// left behind then.
bool open_output_file(OutputFile& file, const std::string& path, Seeking seeking, std::string& error);

// Writes all of `bytes`. False with a one-line `error`.
bool write_output(OutputFile& file, const void* bytes, size_t size, std::string& error);

// Closes the output and puts it under its name. False with a one-line
// `error`; the temporary file is gone then.
bool finish_output_file(OutputFile& file, std::string& error);

// Closes the output and removes what an unfinished one left.
void abandon_output_file(OutputFile& file);
