/*
 * Builds the bytes of an HSC module in one pass over the source text, keeping track of which
 * section is open: order list, instrument or pattern. Each line is stripped of comments and bars,
 * split into words and written straight into the instrument and order area or into the pattern
 * being filled. The small parsers throw Error without knowing where they are; the line loop
 * catches it and puts the line number in front. What can be judged only from the whole source, a
 * full order list and no gap in the pattern numbers, is checked after the loop, before the parts
 * are joined.
 */
#include "tools/song_compiler.h"

#include <array>
#include <sstream>

#include "pc/hsc_module.h"

namespace songc {

// A letter's place in the string is its semitone above C (C 0, D 2, E 4, F 5, G 7, A 9, B 11); the
// blanks stand where the sharps lie.
int note_number(const std::string& name) {
  static const std::string letters = "C D EF G A B";
  if (name.size() != 3) return -1;
  const auto letter = letters.find(name[0]);
  // A blank would be found in the string too, so it has to be refused by itself.
  if (letter == std::string::npos || name[0] == ' ') return -1;
  int semitone = static_cast<int>(letter);
  if (name[1] == '#') {
    // E# and B# would be second spellings of F and C, so they count as no note.
    if (name[0] == 'E' || name[0] == 'B') return -1;
    ++semitone;
  }
  else if (name[1] != '-')
    return -1;
  // Octave 8 passes here because its C still ends block 7; the range test below decides about the
  // rest.
  if (name[2] < '0' || name[2] > '8') return -1;
  // C-4 gives 12 * 4 + 0 = 48 and C#0 gives 1. C-0 would give 0, below the first note, and is
  // refused.
  const int n = hsc::notes_per_block * (name[2] - '0') + semitone;
  return n >= 1 && n <= (hsc::highest_block + 1) * hsc::notes_per_block ? n : -1;
}

namespace {

// Reads the whole token as a decimal number within low..high; `what` names the value in the
// message.
int number(const std::string& token, int low, int high, const std::string& what) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(token, &used);
  } catch (const std::exception&) {
    // stoi throws on text without a number and on one too large for an int; a count of 0 then
    // makes a non-empty token fail the length test.
    used = 0;
  }
  // The length test catches trailing text: "12x" reads as 12 but uses 2 of its 3 characters.
  if (used != token.size() || value < low || value > high)
    throw Error(what + " must be " + std::to_string(low) + ".." + std::to_string(high) + ", not '" + token + "'");
  return value;
}

// Counts written from 1 are stored from 0, so "T06" stores 5 and 1..16 fits the values 0..15.
// Tokens of another length or with another first letter fall through to the throw at the end.
uint8_t effect_byte(const std::string& token) {
  if (token == "...") return hsc::no_effect;
  if (token == "brk") return hsc::end_pattern;
  if (token.size() == 3) {
    const std::string digits = token.substr(1);
    switch (token[0]) {
      case '^':
        return hsc::effect(hsc::pitch_up, number(digits, 1, 16, "a slide") - 1);
      case 'v':
        return hsc::effect(hsc::pitch_down, number(digits, 1, 16, "a slide") - 1);
      case 'L': {
        // The source gives the attenuation itself, the module stores it in steps: L12 becomes 12 /
        // 4 = 3. A value between two steps is refused rather than rounded.
        const int level = number(digits, 0, hsc::effect_value_max * hsc::volume_step, "an attenuation");
        if (level % hsc::volume_step)
          throw Error("an attenuation must be a multiple of " + std::to_string(hsc::volume_step) + ", not " +
                      digits);
        return hsc::effect(hsc::set_volume, level / hsc::volume_step);
      }
      case 'T':
        return hsc::effect(hsc::set_speed, number(digits, 1, 16, "ticks a row") - 1);
    }
  }
  throw Error("unknown effect '" + token + "'");
}

// The effect is decoded before the note is looked at, so in a cell with two mistakes the effect is
// the one reported.
hsc::Cell cell(const std::string& note, const std::string& effect) {
  const uint8_t fx = effect_byte(effect);
  if (note == "---") return {hsc::no_note, fx};
  if (note == "off") return {hsc::key_off, fx};
  if (note.size() == 3 && note[0] == 'i') {
    // An instrument change keeps the instrument number in the byte that otherwise holds the
    // effect, so the cell has no room for both.
    if (fx != hsc::no_effect) throw Error("an instrument change takes no effect");
    return {hsc::instrument_change,
            static_cast<uint8_t>(number(note.substr(1), 0, hsc::instrument_count - 1, "an instrument"))};
  }
  const int n = note_number(note);
  if (n < 0) throw Error("unknown note '" + note + "'");
  return {static_cast<uint8_t>(n), fx};
}

// The fields of an operator line.
struct OperatorFields {
  // In the order they are written.
  enum Field { tremolo, vibrato, hold, ksr, mult, ksl, level, attack, decay, sustain, release, wave, count };
  // Indexed by Field; operator_fields fills it by position, so the enum must keep the order of the
  // written line.
  std::array<int, count> f{};

  // The operator register of `group` as these fields set it.
  uint8_t register_value(uint8_t group) const {
    switch (group) {
      case opl::op_flags:
        return opl::op_flags_value(f[tremolo], f[vibrato], f[hold], f[ksr], f[mult]);
      case opl::op_level:
        return opl::op_level_value(f[ksl], f[level]);
      case opl::op_attack_decay:
        return opl::op_rates_value(f[attack], f[decay]);
      case opl::op_sustain_release:
        return opl::op_rates_value(f[sustain], f[release]);
      case opl::op_waveform:
        return static_cast<uint8_t>(f[wave]);
    }
    // A group that is no operator register gives 0.
    return 0;
  }
};

// `names` and `highest` run parallel to OperatorFields::Field; a field added or moved in one has
// to change in all three.
OperatorFields operator_fields(std::istringstream& in) {
  static const char* names[] = {"tremolo", "vibrato", "hold", "ksr",   "mult",   "ksl",
                                "level",   "attack",  "decay", "sustain", "release", "wave"};
  static const int highest[] = {1, 1, 1, 1, 15, 3, opl::quietest, 15, 15, 15, 15, 3};
  OperatorFields fields;
  for (int i = 0; i < OperatorFields::count; ++i) {
    std::string token;
    if (!(in >> token)) throw Error(std::string("operator line lacks its ") + names[i]);
    fields.f[i] = number(token, 0, highest[i], names[i]);
  }
  return fields;
}

std::string strip(std::string line) {
  // A comment starts with a '#' that begins a word; the '#' of C#4 does not.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      line.erase(i);
      break;
    }
  // Bars become blanks instead of being removed, so that "C-4|..." still splits into two words.
  for (char& ch : line)
    if (ch == '|') ch = ' ';
  return line;
}

}  // namespace

std::vector<uint8_t> compile_song(const std::string& source) {
  // The size of a module without patterns, which is the instrument records and the order list.
  // Records the source leaves out stay zero.
  std::vector<uint8_t> head(hsc::module_size(0), 0);
  std::vector<std::vector<uint8_t>> patterns;
  // Tells a pattern that was given from one that exists only because a higher number made the list
  // grow.
  std::vector<bool> pattern_given;
  int orders = 0;
  // -1 means not open. Opening an instrument, a pattern or the order list closes the others, so at
  // most one of the two is 0 or more.
  int instrument = -1;
  int pattern = -1;
  int last_row = -1;
  bool in_order = false;  // order entries may go on over several lines

  std::istringstream lines(source);
  std::string raw;
  for (int line_number = 1; std::getline(lines, raw); ++line_number) {
    try {
      std::istringstream in(strip(raw));
      std::string word;
      // Blank and comment lines leave the open section as it is.
      if (!(in >> word)) continue;
      if (word == "instrument" || word == "pattern") in_order = false;
      if (word == "order" || in_order) {
        instrument = pattern = -1;
        in_order = true;
        // On a continuation line the first word is already an entry; after "order" the entry
        // starts empty and the loop reads the first one. Clearing it after each round makes the
        // condition read the next word.
        std::string entry = word == "order" ? "" : word;
        for (; !entry.empty() || in >> entry; entry.clear()) {
          // Tested before the write, which would otherwise run past the order list's place in
          // `head`.
          if (orders == hsc::order_length)
            throw Error("more than " + std::to_string(hsc::order_length) + " order entries");
          uint8_t value;
          if (entry == "end") {
            value = hsc::order_end;
          } else if (entry == "jump") {
            std::string target;
            if (!(in >> target)) throw Error("jump without a position");
            // 80h + 127 would be the end marker.
            value = hsc::jump_to(number(target, 0, hsc::jump_position(hsc::order_end) - 1, "a jump position"));
          } else {
            // Pattern numbers stay below 80h, where jumps and the end marker begin.
            value = static_cast<uint8_t>(number(entry, 0, hsc::order_jump - 1, "a pattern number"));
          }
          head[hsc::order_offset + orders++] = value;
        }
      } else if (word == "instrument") {
        std::string n;
        in >> n;
        // The rest of the line is not read, so the instrument's name does not reach the module.
        instrument = number(n, 0, hsc::instrument_count - 1, "an instrument number");
        pattern = -1;
      } else if (word == "pattern") {
        std::string n;
        in >> n;
        pattern = number(n, 0, hsc::most_patterns - 1, "a pattern number");
        instrument = -1;
        last_row = -1;
        // Patterns may come in any order: if pattern 5 comes first, 0..4 are made empty and marked
        // as not given.
        if (static_cast<int>(patterns.size()) <= pattern) {
          patterns.resize(pattern + 1, std::vector<uint8_t>(hsc::pattern_size, 0));
          pattern_given.resize(pattern + 1, false);
        }
        if (pattern_given[pattern]) throw Error("pattern " + n + " given twice");
        pattern_given[pattern] = true;
      } else if (instrument >= 0) {
        uint8_t* record = &head[hsc::instrument_at(instrument)];
        if (word == "mod" || word == "car") {
          const auto op = operator_fields(in);
          const opl::Slot slot = word == "car" ? opl::Slot::carrier : opl::Slot::modulator;
          // The table says which record byte holds which register. Entries for the other operator,
          // or for none, are passed over, so mod and car lines fill separate bytes.
          for (const hsc::RecordRegister& r : hsc::record_registers)
            if (r.of_operator && r.slot == slot) record[r.byte] = op.register_value(r.group);
        } else {
          std::string key = word, value;
          do {
            if (!(in >> value)) throw Error(key + " without a value");
            // Connection and feedback share this byte. Each is set by rebuilding it with the
            // other's present value, so they may be written in either order.
            uint8_t& channel = record[hsc::feedback_connection];
            if (key == "connection") {
              if (value != "fm" && value != "additive") throw Error("connection is fm or additive");
              channel = opl::ch_feedback_value(opl::feedback_of(channel), value == "additive");
            } else if (key == "feedback") {
              channel = opl::ch_feedback_value(number(value, 0, 7, "feedback"), channel & opl::additive);
            } else if (key == "fine") {
              record[hsc::fine_tune] = hsc::fine_tune_byte(number(value, 0, 15, "fine tune"));
            } else {
              throw Error("unknown instrument field '" + key + "'");
            }
          } while (in >> key);
        }
      } else if (pattern >= 0) {
        const int row = number(word, 0, hsc::rows - 1, "a row number");
        // Refuses a repeated row as well as one out of order; last_row starts at -1 so that row 0
        // passes.
        if (row <= last_row) throw Error("rows must ascend");
        last_row = row;
        for (int c = 0; c < hsc::channels; ++c) {
          std::string note, effect;
          if (!(in >> note >> effect)) throw Error("a row needs 9 cells");
          hsc::write_cell(&patterns[pattern][hsc::cell_offset(row, c)], cell(note, effect));
        }
        if (std::string extra; in >> extra) throw Error("more than 9 cells in a row");
      } else {
        throw Error("'" + word + "' outside an instrument or pattern");
      }
    } catch (const Error& e) {
      // Thrown from the handler, so it leaves the function and the prefix is added once.
      throw Error("line " + std::to_string(line_number) + ": " + e.what());
    }
  }
  if (orders != hsc::order_length)
    throw Error("the order list needs " + std::to_string(hsc::order_length) + " entries, has " +
                std::to_string(orders));
  // Order entries name patterns by number, so a gap may not be closed up or passed over.
  for (std::size_t p = 0; p < patterns.size(); ++p)
    if (!pattern_given[p]) throw Error("pattern " + std::to_string(p) + " is missing");
  std::vector<uint8_t> module = head;
  for (const auto& p : patterns) module.insert(module.end(), p.begin(), p.end());
  return module;
}

}  // namespace songc
