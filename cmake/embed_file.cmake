# Turns the bytes of INPUT into a C++ source defining
#   const uint8_t* const SYMBOL; const std::size_t SYMBOL_size;
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <cstdint>

namespace {
alignas(16) const uint8_t data[${size}] = {
  ${bytes}
};
}  // namespace

extern const uint8_t* const ${SYMBOL} = data;
extern const std::size_t ${SYMBOL}_size = sizeof(data);
")
