// The sound module's C interface (sound_module.cpp) as a small JS object:
// what the audio worklet plays and what the tests drive from Node.

// sound_state() values.
export const musicStates = ['off', 'playing', 'fading', 'stopped'];

// Instantiates the module from its bytes (or a compiled WebAssembly.Module).
// Its one import is the C library's exit, reached only when the module
// aborts: that becomes an exception in the caller.
export async function loadSoundModule(wasm) {
  const imports = {
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the sound module stopped (exit ${code})`);
      },
    },
  };
  const result = await WebAssembly.instantiate(wasm, imports);
  const instance = result.instance ?? result;
  instance.exports._initialize();
  return instance.exports;
}

// The module's card: a fresh one is a fresh program start, and replaces the
// one made before on the same module. `withCard` false is a PC without a
// sound card: the intro's start finds none and all stays silent.
export class SoundCard {
  constructor(exports, sampleRate, withCard = true) {
    this.x = exports;
    this.sampleRate = sampleRate;
    this.maxFrames = exports.sound_init(sampleRate, withCard ? 1 : 0);
    if (this.maxFrames === 0) throw new Error(`the sound module cannot run at ${sampleRate} Hz`);
  }

  // music_start: true when the card answered and the song started.
  start() {
    return this.x.sound_start() !== 0;
  }
  fade() {
    this.x.sound_fade();
  }
  stop() {
    this.x.sound_stop();
  }
  volume(percent) {
    this.x.sound_volume(percent);
  }

  // The next `frames` stereo frames, interleaved: a view into the module's
  // memory, valid until the next call into it.
  render(frames) {
    if (frames > this.maxFrames) throw new Error(`render ${frames} frames: at most ${this.maxFrames} a call`);
    const at = this.x.sound_render(frames);
    // The same view while the count stays (128 on every block of an audio
    // thread, which should make no garbage as it plays).
    const out = this.out;
    if (out?.buffer === this.x.memory.buffer && out.byteOffset === at && out.length === 2 * frames) return out;
    this.out = new Int16Array(this.x.memory.buffer, at, 2 * frames);
    return this.out;
  }

  // Brings the card to a song's place (the study module's bytes of it) and
  // plays the next `unheardFrames` picture frames unheard.
  seek(place, unheardFrames) {
    const size = this.x.sound_place_size();
    if (place.length !== size) throw new Error(`a song's place is ${size} bytes, not ${place.length}`);
    new Uint8Array(this.x.memory.buffer, this.x.sound_place(), size).set(place);
    this.x.sound_seek(unheardFrames);
  }
  // The card's sample clock: frames rendered since it was made, or where a
  // seek put it.
  get samples() {
    return this.x.sound_samples();
  }

  get state() {
    return musicStates[this.x.sound_state()];
  }
  get position() {
    return this.x.sound_position();
  }

  // Keep every chip write from now on (tests).
  logWrites() {
    this.x.sound_log(1);
  }
  // The writes kept: {sample, reg, value} in the order the chip got them.
  writes() {
    const count = this.x.sound_log_count();
    const words = new Uint32Array(this.x.memory.buffer, this.x.sound_log_data(), 2 * count);
    const out = new Array(count);
    for (let i = 0; i < count; ++i)
      out[i] = { sample: words[2 * i], reg: words[2 * i + 1] >> 8, value: words[2 * i + 1] & 0xff };
    return out;
  }
}
