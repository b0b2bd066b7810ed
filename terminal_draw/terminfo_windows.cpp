// Windows has no terminfo database: a terminal there is known by its name
// and COLORTERM alone.
#include "terminal_draw/terminal_caps.h"

std::optional<int> terminfo_colours(const std::string&) { return std::nullopt; }

bool terminfo_repeats(const std::string&) { return false; }
