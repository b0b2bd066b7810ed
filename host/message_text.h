#pragma once
// Texts as they go into the program's one-line messages.
#include <string>
#include <string_view>

// A text with every byte a terminal could take for a control escaped as
// \xNN: the C0 controls, DEL, the C1 controls (as bytes and as UTF-8) and
// any byte that is not part of valid UTF-8. Valid UTF-8 text is kept.
std::string escaped(std::string_view text);

// A text quoted and escaped as above, so that the message stays one line
// whatever was typed.
std::string in_quotes(std::string_view text);

// "cannot write 'PATH': REASON" ("standard output" for "-").
std::string write_error(const std::string& path, const std::string& reason);
std::string write_error(const std::string& path, int error_number);
