#include <cstdint>
#include <cstring>

#include "sound/glibc_random.h"

// glibc's default generator (its TYPE_3): an additive feedback generator
// over 31 words, r[i] = r[i-31] + r[i-3] modulo 2^32, each result the new
// word shifted right by one. A seed s fills the words with the minimal
// standard generator (16807 s mod 2^31-1, s = 1 for 0), then 310 results
// are thrown away. A state buffer of 128 bytes holds the 31 words and, in
// the word before them, where the sequence stands in them.
namespace {
constexpr int degree = 31;     // the words
constexpr int separation = 3;  // the lag of the second tap
constexpr int warm_up = 10 * degree;

struct State {
  uint32_t position;  // the older tap; the newer one is `separation` on
  uint32_t words[degree];
};
static_assert(sizeof(State) == 128);

State process_state;     // the state before any initstate, as glibc's srandom(1)
State* current = nullptr;  // the state in use (set up on first use)

uint32_t draw(State& s) {
  // The word `separation` on takes in the one at `position`; both move on.
  uint32_t& front = s.words[(s.position + separation) % degree];
  front += s.words[s.position];
  s.position = (s.position + 1) % degree;
  return front >> 1;
}

void seed(State& s, unsigned value) {
  int32_t word = value == 0 ? 1 : static_cast<int32_t>(value);
  s.words[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < degree; ++i) {
    // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    s.words[i] = static_cast<uint32_t>(word);
  }
  s.position = 0;
  for (int i = 0; i < warm_up; ++i) draw(s);
}

State& in_use() {
  if (!current) {
    seed(process_state, 1);
    current = &process_state;
  }
  return *current;
}
}  // namespace

// Only full-size states are made; a smaller buffer leaves the state as it was.
char* initstate(unsigned seed_value, char* state, size_t size) {
  char* previous = reinterpret_cast<char*>(&in_use());
  if (!state || size < sizeof(State)) return nullptr;
  State& s = *reinterpret_cast<State*>(state);
  seed(s, seed_value);
  current = &s;
  return previous;
}

char* setstate(char* state) {
  char* previous = reinterpret_cast<char*>(&in_use());
  if (!state) return nullptr;
  current = reinterpret_cast<State*>(state);
  return previous;
}

long random() { return static_cast<long>(draw(in_use())); }

int rand() { return static_cast<int>(draw(in_use())); }

void srand(unsigned seed_value) { seed(in_use(), seed_value); }
