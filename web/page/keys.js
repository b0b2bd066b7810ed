// Which keys of the browser's reach the intro, and as which BIOS key word.
import { keyWord as biosKeyWord } from './machine.js';

// Keys that never reach the intro on their own, as on the PC.
const shiftAndLockKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Fn', 'CapsLock',
  'NumLock', 'ScrollLock', 'Pause', 'PrintScreen', 'ContextMenu', 'Dead', 'Unidentified']);
// Keys that stay the browser's: reload, full screen, its tools.
const browserKeys = new Set(['F5', 'F11', 'F12']);
// A few scan codes for the common keys; the intro never looks at the word.
const scanCodes = { Escape: 0x01, Backspace: 0x0e, Tab: 0x0f, Enter: 0x1c, ' ': 0x39 };
const spaceWord = 0x3920;  // any other key: a word that is never 0, an empty buffer's answer

// Whether a key event (its `key` and modifiers) is the browser's or a
// shift or lock key alone, and so never the intro's.
export function staysWithBrowser({ key, ctrlKey, altKey, metaKey }) {
  return ctrlKey || altKey || metaKey || browserKeys.has(key) || shiftAndLockKeys.has(key);
}

// The BIOS key word for a key event's `key`.
export function keyWord({ key }) {
  if (key === 'Enter') return biosKeyWord.enter;
  if (key === 'Escape') return biosKeyWord.escape;
  const character = key.length === 1 ? key.charCodeAt(0) & 0xff : 0;
  const scan = scanCodes[key] ?? 0;
  return (scan << 8 | character) || spaceWord;
}
