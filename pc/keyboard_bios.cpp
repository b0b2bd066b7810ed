/*
 * Keys enter the ring at the tail and leave at the head, both wrapping through next_slot, so they
 * come out in typing order.
 */
#include "pc/keyboard_bios.h"

namespace {
uint8_t next_slot(uint8_t slot) { return static_cast<uint8_t>((slot + 1) % (KeyboardBuffer::capacity + 1)); }
}  // namespace

bool push_key(KeyboardBuffer& keyboard, uint16_t key) {
  const uint8_t after = next_slot(keyboard.tail);
  if (after == keyboard.head) return false;  // full: the PC beeps and drops it
  keyboard.ring[keyboard.tail] = key;
  keyboard.tail = after;
  return true;
}

bool key_pressed(const KeyboardBuffer& keyboard) { return keyboard.head != keyboard.tail; }

uint16_t read_key(KeyboardBuffer& keyboard) {
  if (!key_pressed(keyboard)) return 0;
  const uint16_t key = keyboard.ring[keyboard.head];
  keyboard.head = next_slot(keyboard.head);
  return key;
}

int keys_waiting(const KeyboardBuffer& keyboard) {
  // Adding the ring size first keeps the difference positive once the tail has wrapped: head 14,
  // tail 2 gives (2 + 16 - 14) % 16 = 4.
  return (keyboard.tail + KeyboardBuffer::capacity + 1 - keyboard.head) % (KeyboardBuffer::capacity + 1);
}
