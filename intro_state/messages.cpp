#include "intro_state/intro_state.h"

namespace {
// 10 spaces, "Y", 2 spaces, a zero byte, 6 spaces, "dravoln", 53 spaces.
constexpr char top_line[top_line_length + 1] =
    "          Y  \0      dravoln"
    "                                                     ";
static_assert(sizeof(top_line) == top_line_length + 1);
}  // namespace

const std::array<const char*, 6> messages = {
    "@zO     ", "     PHU", "@ RiNX  ", "   can  ", "crack ..", top_line,
};
