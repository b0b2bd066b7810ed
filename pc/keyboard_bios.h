#pragma once
// The keyboard BIOS (int 16h) and its type-ahead buffer.
#include <array>
#include <cstdint>

struct KeyboardBuffer {
  // The BIOS keeps a ring of 16 words and leaves one free to tell full from
  // empty, so it holds 15 keys; a key typed into a full buffer is dropped.
  static constexpr int capacity = 15;
  std::array<uint16_t, capacity + 1> ring{};
  uint8_t head = 0;  // next key to read
  uint8_t tail = 0;  // next free slot
};

// Key words: scan code in the high byte, character in the low byte.
namespace key_word {
inline constexpr uint16_t enter = 0x1C0D;   // scan code 1Ch, carriage return
inline constexpr uint16_t escape = 0x011B;  // scan code 01h, ESC
}  // namespace key_word

// What the keyboard interrupt does with a key press: queue the key word.
// Returns false when the buffer is full and the key was dropped.
bool push_key(KeyboardBuffer& keyboard, uint16_t key);

// int 16h, function 01h: true while a key waits; the key stays queued.
bool key_pressed(const KeyboardBuffer& keyboard);

// int 16h, function 00h: removes and returns the oldest key. The intro calls
// it only after key_pressed said yes; on an empty buffer it returns 0
// instead of waiting, since nothing could ever fill it here.
uint16_t read_key(KeyboardBuffer& keyboard);

int keys_waiting(const KeyboardBuffer& keyboard);
