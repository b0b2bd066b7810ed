#pragma once
// Compiles the song's text source (music/song.txt) into an HSC-Tracker
// module. Shared by the songc tool and the test that holds the committed
// module equal to its source.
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
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace songc {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int instrument_count = 128;
inline constexpr int instrument_size = 12;
inline constexpr int order_length = 51;
inline constexpr int rows = 64;
inline constexpr int channels = 9;
inline constexpr int pattern_size = rows * channels * 2;

// Note byte for a note name: twelve to the octave with note 1 = C#0, so
// C of octave o is 12 * o (it ends block o - 1) and C# starts block o.
inline int note_number(const std::string& name) {
  static const std::string letters = "C D EF G A B";
  if (name.size() != 3) return -1;
  const auto letter = letters.find(name[0]);
  if (letter == std::string::npos || name[0] == ' ') return -1;
  int semitone = static_cast<int>(letter);
  if (name[1] == '#') {
    if (name[0] == 'E' || name[0] == 'B') return -1;
    ++semitone;
  }
  else if (name[1] != '-')
    return -1;
  if (name[2] < '0' || name[2] > '8') return -1;
  const int n = 12 * (name[2] - '0') + semitone;
  return n >= 1 && n <= 96 ? n : -1;
}

namespace detail {

inline int number(const std::string& token, int low, int high, const std::string& what) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(token, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != token.size() || value < low || value > high)
    throw Error(what + " must be " + std::to_string(low) + ".." + std::to_string(high) + ", not '" + token + "'");
  return value;
}

inline uint8_t effect_byte(const std::string& token) {
  if (token == "...") return 0x00;
  if (token == "brk") return 0x01;
  if (token.size() == 3) {
    const std::string digits = token.substr(1);
    switch (token[0]) {
      case '^':
        return static_cast<uint8_t>(0x10 | (number(digits, 1, 16, "a slide") - 1));
      case 'v':
        return static_cast<uint8_t>(0x20 | (number(digits, 1, 16, "a slide") - 1));
      case 'L': {
        const int level = number(digits, 0, 60, "an attenuation");
        if (level % 4) throw Error("an attenuation must be a multiple of 4, not " + digits);
        return static_cast<uint8_t>(0xC0 | level / 4);
      }
      case 'T':
        return static_cast<uint8_t>(0xF0 | (number(digits, 1, 16, "ticks a row") - 1));
    }
  }
  throw Error("unknown effect '" + token + "'");
}

// The two bytes of a cell.
inline std::array<uint8_t, 2> cell(const std::string& note, const std::string& effect) {
  const uint8_t fx = effect_byte(effect);
  if (note == "---") return {0x00, fx};
  if (note == "off") return {0x7F, fx};
  if (note.size() == 3 && note[0] == 'i') {
    if (fx != 0) throw Error("an instrument change takes no effect");
    return {0x80, static_cast<uint8_t>(number(note.substr(1), 0, 127, "an instrument"))};
  }
  const int n = note_number(note);
  if (n < 0) throw Error("unknown note '" + note + "'");
  return {static_cast<uint8_t>(n), fx};
}

struct OperatorFields {
  uint8_t flags, level, attack_decay, sustain_release, wave;
};

inline OperatorFields operator_fields(std::istringstream& in) {
  static const char* names[] = {"tremolo", "vibrato", "hold", "ksr",   "mult",   "ksl",
                                "level",   "attack",  "decay", "sustain", "release", "wave"};
  static const int highest[] = {1, 1, 1, 1, 15, 3, 63, 15, 15, 15, 15, 3};
  int f[12];
  for (int i = 0; i < 12; ++i) {
    std::string token;
    if (!(in >> token)) throw Error(std::string("operator line lacks its ") + names[i]);
    f[i] = number(token, 0, highest[i], names[i]);
  }
  return {static_cast<uint8_t>(f[0] << 7 | f[1] << 6 | f[2] << 5 | f[3] << 4 | f[4]),
          static_cast<uint8_t>(f[5] << 6 | f[6]), static_cast<uint8_t>(f[7] << 4 | f[8]),
          static_cast<uint8_t>(f[9] << 4 | f[10]), static_cast<uint8_t>(f[11])};
}

inline std::string strip(std::string line) {
  // A comment starts with a '#' that begins a word; the '#' of C#4 does not.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      line.erase(i);
      break;
    }
  for (char& ch : line)
    if (ch == '|') ch = ' ';
  return line;
}

}  // namespace detail

// The module the source describes: instruments, order list, then the
// patterns 0..N-1 (every one of them must be given).
inline std::vector<uint8_t> compile_song(const std::string& source) {
  std::vector<uint8_t> head(instrument_count * instrument_size + order_length, 0);
  std::vector<std::vector<uint8_t>> patterns;
  std::vector<bool> pattern_given;
  int orders = 0;
  int instrument = -1;
  int pattern = -1;
  int last_row = -1;
  bool in_order = false;  // order entries may go on over several lines

  std::istringstream lines(source);
  std::string raw;
  for (int line_number = 1; std::getline(lines, raw); ++line_number) {
    try {
      std::istringstream in(detail::strip(raw));
      std::string word;
      if (!(in >> word)) continue;
      if (word == "instrument" || word == "pattern") in_order = false;
      if (word == "order" || in_order) {
        instrument = pattern = -1;
        in_order = true;
        std::string entry = word == "order" ? "" : word;
        for (; !entry.empty() || in >> entry; entry.clear()) {
          if (orders == order_length) throw Error("more than 51 order entries");
          uint8_t value;
          if (entry == "end") {
            value = 0xFF;
          } else if (entry == "jump") {
            std::string target;
            if (!(in >> target)) throw Error("jump without a position");
            value = static_cast<uint8_t>(0x80 + detail::number(target, 0, 126, "a jump position"));
          } else {
            value = static_cast<uint8_t>(detail::number(entry, 0, 127, "a pattern number"));
          }
          head[instrument_count * instrument_size + orders++] = value;
        }
      } else if (word == "instrument") {
        std::string n;
        in >> n;
        instrument = detail::number(n, 0, instrument_count - 1, "an instrument number");
        pattern = -1;
      } else if (word == "pattern") {
        std::string n;
        in >> n;
        pattern = detail::number(n, 0, 49, "a pattern number");
        instrument = -1;
        last_row = -1;
        if (static_cast<int>(patterns.size()) <= pattern) {
          patterns.resize(pattern + 1, std::vector<uint8_t>(pattern_size, 0));
          pattern_given.resize(pattern + 1, false);
        }
        if (pattern_given[pattern]) throw Error("pattern " + n + " given twice");
        pattern_given[pattern] = true;
      } else if (instrument >= 0) {
        uint8_t* record = &head[instrument * instrument_size];
        if (word == "mod" || word == "car") {
          const auto op = detail::operator_fields(in);
          const int slot = word == "car" ? 0 : 1;  // carrier bytes come first
          record[0 + slot] = op.flags;
          record[2 + slot] = op.level;
          record[4 + slot] = op.attack_decay;
          record[6 + slot] = op.sustain_release;
          record[9 + slot] = op.wave;
        } else {
          std::string key = word, value;
          do {
            if (!(in >> value)) throw Error(key + " without a value");
            if (key == "connection") {
              if (value != "fm" && value != "additive") throw Error("connection is fm or additive");
              record[8] = static_cast<uint8_t>((record[8] & 0x0E) | (value == "additive"));
            } else if (key == "feedback") {
              record[8] = static_cast<uint8_t>((record[8] & 0x01) | detail::number(value, 0, 7, "feedback") << 1);
            } else if (key == "fine") {
              record[11] = static_cast<uint8_t>(detail::number(value, 0, 15, "fine tune") << 4);
            } else {
              throw Error("unknown instrument field '" + key + "'");
            }
          } while (in >> key);
        }
      } else if (pattern >= 0) {
        const int row = detail::number(word, 0, rows - 1, "a row number");
        if (row <= last_row) throw Error("rows must ascend");
        last_row = row;
        for (int c = 0; c < channels; ++c) {
          std::string note, effect;
          if (!(in >> note >> effect)) throw Error("a row needs 9 cells");
          const auto bytes = detail::cell(note, effect);
          patterns[pattern][(row * channels + c) * 2] = bytes[0];
          patterns[pattern][(row * channels + c) * 2 + 1] = bytes[1];
        }
        if (std::string extra; in >> extra) throw Error("more than 9 cells in a row");
      } else {
        throw Error("'" + word + "' outside an instrument or pattern");
      }
    } catch (const Error& e) {
      throw Error("line " + std::to_string(line_number) + ": " + e.what());
    }
  }
  if (orders != order_length) throw Error("the order list needs 51 entries, has " + std::to_string(orders));
  for (std::size_t p = 0; p < patterns.size(); ++p)
    if (!pattern_given[p]) throw Error("pattern " + std::to_string(p) + " is missing");
  std::vector<uint8_t> module = head;
  for (const auto& p : patterns) module.insert(module.end(), p.begin(), p.end());
  return module;
}

}  // namespace songc
