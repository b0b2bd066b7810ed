// What the page and the video worker both know of the machine the core
// runs on: its numbers (machine_numbers.js, written by the build from the
// C++ headers), the music player's calls, how a fresh core is made from a
// compiled module, and how a scripted run's keys reach it.
import { graphicsSize, keyWord, mode13h, playerFunction, textSize } from './machine_numbers.js';

export * from './machine_numbers.js';
export const enterKey = keyWord.enter;
export const screenSize = { [mode13h]: graphicsSize, text: textSize };

// A player function number, passed on to the sound card's call of the same
// meaning; detection and the tick are the core's own.
export function callPlayer(fn, card) {
  if (fn === playerFunction.startSong) card.start();
  else if (fn === playerFunction.fadeOut) card.fade();
  else if (fn === playerFunction.stopSong) card.stop();
}

// A fresh instance of a compiled core: `create` is the module's factory,
// `module` its WebAssembly.Module, compiled once and instantiated anew.
export function instantiateWasm({ create, module }) {
  return new Promise((resolve, reject) => {
    create({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

// The keys of a scripted run: `keys` are the frames after which a key comes,
// ascending (as --keys: 300,300 is two keys after frame 300). The function
// returned is told each frame drawn, in order, and gives how many keys go
// into the keyboard buffer after it, before the key test that follows.
export function keysAfterFrames(keys) {
  let next = 0;
  return (frame) => {
    let due = 0;
    for (; next < keys.length && keys[next] === frame; ++next) ++due;
    return due;
  };
}

// The core's page hooks for a run whose keys are scripted: `frameDrawn(frame,
// wakeUp)` sees each frame and resumes the intro when it wants the next;
// `music(fn)` gets the player's calls.
export function scriptedRun(keys, { frameDrawn, music = () => {} }) {
  const due = keysAfterFrames(keys);
  let pending = 0;
  return {
    frameDrawn(frame, wakeUp) {
      pending += due(frame);
      frameDrawn(frame, wakeUp);
    },
    nextKey: () => (pending > 0 ? (--pending, enterKey) : 0),
    music,
  };
}
