/*
 * Drops the program name; ANSI is assumed on any terminal.
 */
#include <unistd.h>

#include "main/arguments.h"

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

bool stdout_takes_ansi() { return ::isatty(STDOUT_FILENO); }
