#pragma once
// A paint control from the page carries its cell and its heat in the one
// number a control has: cell * study_paint_heats + heat, the cell as
// row * 320 + column.
#include <cstdint>

inline constexpr uint64_t study_paint_heats = 256;  // the heats a byte holds
