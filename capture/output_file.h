#pragma once
// An output file that appears under its name only when complete: written
// to a hidden temporary name in the same directory, renamed at the end.
#include <string>

struct OutputFile {
  std::string path;       // the name asked for
  std::string temporary;  // where the bytes go until it is complete
};

// Creates the hidden temporary file beside `path`, with the mode any new
// file gets. False with errno set when the directory takes no file.
bool create_temporary(OutputFile& file, const std::string& path);

// Moves the temporary file to its name. False with errno set.
bool move_into_place(const OutputFile& file);

// Picks the temporary name and checks that the directory takes a file.
// False with a one-line reason when it does not.
bool begin_output_file(OutputFile& file, const std::string& path, std::string& error);

// Moves the complete file to its name.
bool finish_output_file(const OutputFile& file, std::string& error);

// Removes what an unfinished file left.
void abandon_output_file(const OutputFile& file);
