#pragma once
// The program's arguments, in UTF-8 (on Windows, from the wide command
// line: the narrow one is in the system's code page, which loses any
// character outside it).
#include <string>
#include <vector>

std::vector<std::string> program_arguments(int argc, char** argv);

// Whether standard output is a terminal that shows ANSI colours and UTF-8
// (on Windows, a console once asked to take both).
bool stdout_takes_ansi();
