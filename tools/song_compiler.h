#pragma once
// Compiles the song's text source (music/song.txt) into an HSC-Tracker
// module. The library behind the songc tool and the test that holds the
// committed module equal to its source.
//
// The source, line by line ('#' at the start of a word begins a comment):
//   order E E ...          order list entries, 51 in all over one or more
//                          lines: a pattern number, "end" (FFh) or
//                          "jump N" (80h + N)
//   instrument N NAME      starts instrument record N, followed by
//     connection fm|additive  feedback F  fine T
//     mod  TREM VIB HOLD KSR MULT KSL LEVEL ATTACK DECAY SUSTAIN RELEASE WAVE
//     car  (same fields, for the carrier)
//   pattern N              starts pattern N, followed by rows:
//     RR  cell x 9         row number 00..63, then one cell per channel;
//                          rows left out are empty, '|' is ignored
// A cell is a note and an effect:
//   note    ---  none      off  key off     iNN  instrument change to NN
//           C-4, C#4 ...   the note (octave 4 holds middle C)
//   effect  ...  none      brk  end the pattern after this row
//           ^NN  pitch up NN frequency units (1..16)    vNN  down
//           LNN  attenuation NN (0..60, a multiple of 4; 0 loudest)
//           TNN  NN ticks a row (1..16)
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace songc {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Note byte for a note name: twelve to the octave with note 1 = C#0, so
// C of octave o is 12 * o (it ends block o - 1) and C# starts block o.
// -1 for a name that is no note.
int note_number(const std::string& name);

// The module the source describes: instruments, order list, then the
// patterns 0..N-1 (every one of them must be given). A mistake throws
// Error naming its line.
std::vector<uint8_t> compile_song(const std::string& source);

}  // namespace songc
