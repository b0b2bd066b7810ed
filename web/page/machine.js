// What the page and the video worker both know of the machine the core
// runs on: its rate, its key word for Enter, its two screens, the music
// player's calls, and how a fresh core is made from a compiled module.
export const nominalFps = 70;          // the VGA's refresh in these modes
export const enterKey = 0x1c0d;        // BIOS key word: scan code 1Ch, character 0Dh
export const mode13h = 0x13;
export const screenSize = { [mode13h]: [320, 200], text: [720, 400] };

// The player's function numbers (pc/pc.h), each passed on to the sound
// card's call of the same meaning.
const playerStart = 0, playerStop = 2, playerFade = 3;
export function callPlayer(fn, card) {
  if (fn === playerStart) card.start();
  else if (fn === playerFade) card.fade();
  else if (fn === playerStop) card.stop();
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
