#pragma once
// Windows takes file names and command lines in UTF-16; the program keeps
// them in UTF-8. Invalid UTF-8 gives an empty result.
#include <string>

std::wstring to_wide(const std::string& text);
std::string from_wide(const std::wstring& text);

// The system's message for a Windows error code, on one line.
std::string windows_error_text(unsigned long code);

// The C library's errno value for the common Windows error codes (a file
// not found, access denied, a full disk), 0 for the rest, so that the
// messages read as they do on Linux where the two say the same.
int errno_for_windows_error(unsigned long code);
