#pragma once
// Study mode's keys in the window, each with one line of what it does: the
// help the ? key shows. --help lists the same keys.
#include <array>

struct StudyKey {
  const char* keys;
  const char* does;
};

inline constexpr std::array<StudyKey, 20> study_keys = {{
    {"Space", "pause or run on"},
    {"-> or .", "one frame on (held: on and on)"},
    {"<- or ,", "one frame back"},
    {"Home", "back to frame 1"},
    {"G, a number, Enter", "go to that frame"},
    {"M / Shift+M", "to the next / previous message stamp"},
    {"J / Shift+J", "to the next / previous spark jump"},
    {"P / Shift+P", "to the next / previous phase"},
    {"[ ]", "half / double speed (1/32x to 32x; silent but at 1x)"},
    {"Enter", "a key for the intro after this frame"},
    {"Backspace", "take the intro's last key back"},
    {"H", "heat view: grey, false colour, off"},
    {"pointer", "the magnifier: the cell and how it is made"},
    {"mouse buttons", "experiment: paint heat (left) or clear it (right)"},
    {"1 2 3 4", "experiment: seed, sparks, cooling, stamps off (again: on) from the next frame"},
    {"X", "end the experiment: the plain run again (so do Home, or before it)"},
    {"?", "this help"},
    {"Alt+S", "save the picture"},
    {"Alt+Enter", "full screen"},
    {"Esc", "leave"},
}};
