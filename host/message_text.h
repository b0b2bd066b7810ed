#pragma once
// Texts as they go into the program's one-line messages.
#include <string>
#include <string_view>

// A text quoted, with control characters escaped, so that the message
// stays one line whatever was typed.
std::string in_quotes(std::string_view text);

// "cannot write 'PATH': REASON" ("standard output" for "-").
std::string write_error(const std::string& path, const std::string& reason);
std::string write_error(const std::string& path, int error_number);
