#pragma once
// A header that includes a folder under its own: the include check lets it be.
#include "pc/vga.h"
