// The web page's sound against the native build's, from Node:
//   FIREINTRO_SITE=build-web/site FIREINTRO_BINARY=build/main/fireintro \
//     node --test web/test/audio.test.mjs
// The module is the site's audio/fireintro_sound.wasm, or the file
// FIREINTRO_SOUND_WASM names (web/audio/test builds it on its own).
// The native intro runs headless with a key after one pass of the song and
// writes its register capture (--dro) and its Nuked OPL3 sound (--wav).
// The sound module, driven with the same music calls at the same samples,
// must make the same register writes in the same order on the same
// milliseconds, and its DBOPL sound must follow Nuked's loudness within
// 1.5 dB every half second of the pass. Then the worklet processor itself
// runs under a stand-in for the audio thread: its messages and its levels.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadSoundModule, SoundCard } from '../audio/sound_card.js';
import { loadProcessor, turn } from './audio_thread.mjs';

const binary = process.env.FIREINTRO_BINARY;
const wasmPath = process.env.FIREINTRO_SOUND_WASM ||
  (process.env.FIREINTRO_SITE && join(process.env.FIREINTRO_SITE, 'audio', 'fireintro_sound.wasm'));
if (!binary || !wasmPath)
  throw new Error('set FIREINTRO_BINARY to the native program, and FIREINTRO_SITE (or FIREINTRO_SOUND_WASM) to the sound module');

const chipRate = 49716;       // the OPL's own rate: the native capture's sample clock
const fps = 70;               // the headless run's nominal frame rate
const zoomFadeFrame = 69;     // the zoom frame before which the intro calls music_fade
const zoomFrames = 129;       // then music_stop after the zoom's last frame
const windowSamples = chipRate / 2;  // the loudness is compared every half second
const allowedDb = 1.5;

const wasm = readFileSync(wasmPath);
const exports = await loadSoundModule(wasm);

// --- native output files ----------------------------------------------------

// DOSBox Raw OPL 2.0: the header, the code map, then (code, value) pairs
// where two codes stand for delays of value + 1 ms and (value + 1) * 256 ms.
function readDro(bytes) {
  const text = bytes.subarray(0, 8).toString('latin1');
  if (text !== 'DBRAWOPL' || bytes.readUInt16LE(8) !== 2) throw new Error('not a DRO 2 file');
  const pairs = bytes.readUInt32LE(12);
  const lengthMs = bytes.readUInt32LE(16);
  const shortDelay = bytes[23];
  const longDelay = bytes[24];
  const mapSize = bytes[25];
  const codeMap = bytes.subarray(26, 26 + mapSize);
  const events = [];
  let ms = 0;
  for (let i = 0, at = 26 + mapSize; i < pairs; ++i, at += 2) {
    const code = bytes[at];
    const value = bytes[at + 1];
    if (code === shortDelay) ms += value + 1;
    else if (code === longDelay) ms += (value + 1) * 256;
    else if (code & 0x80) throw new Error('a write to a second chip in an OPL2 capture');
    else events.push({ ms, reg: codeMap[code], value });
  }
  return { events, lengthMs };
}

// The left channel of a 16-bit stereo WAV file.
function readWavLeft(bytes) {
  if (bytes.subarray(0, 4).toString('latin1') !== 'RIFF') throw new Error('not a WAV file');
  let format = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.subarray(at, at + 4).toString('latin1');
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ')
      format = { channels: bytes.readUInt16LE(at + 10), rate: bytes.readUInt32LE(at + 12), bits: bytes.readUInt16LE(at + 22) };
    if (id === 'data') {
      if (!format || format.channels !== 2 || format.bits !== 16) throw new Error('not 16-bit stereo');
      const frames = Math.floor(size / 4);
      const left = new Int16Array(frames);
      for (let i = 0; i < frames; ++i) left[i] = bytes.readInt16LE(at + 8 + 4 * i);
      return { rate: format.rate, left };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// --- the sound module, driven as the intro drives the player ----------------

// Renders from the card's current sample up to `end`, appending the left
// channel to `left` when given.
function renderTo(card, state, end, left) {
  while (state.samples < end) {
    const n = Math.min(card.maxFrames, end - state.samples);
    const stereo = card.render(n);
    if (left) for (let i = 0; i < n; ++i) left.push(stereo[2 * i]);
    state.samples += n;
  }
}

// Samples from the song's start to its first return to position 0.
function songPassSamples(rate) {
  const card = new SoundCard(exports, rate);
  card.start();
  const state = { samples: 0 };
  const limit = 10 * 60 * rate;
  let left = false;
  while (state.samples < limit) {
    renderTo(card, state, state.samples + 128);
    if (card.position > 0) left = true;
    else if (left) return state.samples;
  }
  throw new Error('the song did not come back to its start within ten minutes');
}

// The frame's end on the sample clock, as the headless run counts it.
const frameEnd = (frame, rate) => Math.floor((frame * rate) / fps);

// music_start before the first frame, music_fade before zoom frame 69,
// music_stop after the zoom, with a key after fire frame `keyFrame`.
function runLikeTheIntro(rate, keyFrame, endSamples) {
  const card = new SoundCard(exports, rate);
  card.logWrites();
  const state = { samples: 0 };
  const left = [];
  const started = card.start();
  renderTo(card, state, frameEnd(keyFrame + zoomFadeFrame - 1, rate), left);
  card.fade();
  renderTo(card, state, frameEnd(keyFrame + zoomFrames, rate), left);
  const stopAt = state.samples;
  card.stop();
  const stateAfterStop = card.state;
  renderTo(card, state, Math.max(endSamples, stopAt + 2 * rate), left);
  return { started, writes: card.writes(), left: Int16Array.from(left), stopAt, stateAfterStop };
}

function rms(samples, from, to) {
  let sum = 0;
  for (let i = from; i < to; ++i) sum += samples[i] * samples[i];
  return Math.sqrt(sum / (to - from));
}

// One pass of the song at the chip's rate, measured once for the suites
// that need it.
let passAtChipRate;
const songPass = () => (passAtChipRate ??= songPassSamples(chipRate));

test('the module imports nothing but the exit call', () => {
  const imports = WebAssembly.Module.imports(new WebAssembly.Module(wasm)).map((i) => `${i.module}.${i.name}`);
  assert.equal(imports.join(), 'wasi_snapshot_preview1.proc_exit', `imports: ${imports.join(', ')}`);
});

// --- same music as the native run -------------------------------------------

describe('the same music as the native run', () => {
  let work, pass, native, nuked, web;
  before(() => {
    pass = songPass();
    // The key half a second after the pass: the capture holds a whole pass,
    // its loop back to the start, the fade and the stop.
    const keyFrame = Math.ceil((pass * fps) / chipRate) + fps / 2;
    work = mkdtempSync(join(tmpdir(), 'fireintro-audio-'));
    execFileSync(binary, ['--headless', '--keys', String(keyFrame), '--dro', join(work, 'run.dro'),
      '--wav', join(work, 'run.wav')], { stdio: ['ignore', 'inherit', 'inherit'] });
    native = readDro(readFileSync(join(work, 'run.dro')));
    nuked = readWavLeft(readFileSync(join(work, 'run.wav')));
    web = runLikeTheIntro(chipRate, keyFrame, nuked.left.length);
  });
  after(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('the module finds its card and starts the song', () => {
    assert.equal(web.started, true);
  });

  test('the same register writes in the same order on the same milliseconds', (t) => {
    const ms = (sample) => Math.floor((sample * 1000) / chipRate);
    let firstDifference = -1;
    const count = Math.min(native.events.length, web.writes.length);
    for (let i = 0; i < count && firstDifference < 0; ++i) {
      const a = native.events[i];
      const b = web.writes[i];
      if (a.reg !== b.reg || a.value !== b.value || a.ms !== ms(b.sample)) firstDifference = i;
    }
    const hex = (v) => v.toString(16).padStart(2, '0');
    const show = (i) => {
      const a = native.events[i];
      const b = web.writes[i];
      return `write ${i}: native ${a ? `${hex(a.reg)}h=${hex(a.value)}h at ${a.ms} ms` : 'none'}, ` +
        `module ${b ? `${hex(b.reg)}h=${hex(b.value)}h at ${ms(b.sample)} ms` : 'none'}`;
    };
    t.diagnostic(`${native.events.length} native writes, ${web.writes.length} from the module`);
    assert.ok(native.events.length > 1000, `only ${native.events.length} writes in the native capture`);
    assert.equal(firstDifference, -1, firstDifference >= 0 ? show(firstDifference) : '');
    assert.equal(web.writes.length, native.events.length,
      `native ${native.events.length} writes, module ${web.writes.length}; ${show(count)}`);
  });

  test('the stop leaves the music stopped', () => {
    assert.equal(web.stateAfterStop, 'stopped');
  });

  test(`DBOPL's loudness within ${allowedDb} dB of Nuked's in each half second of the pass`, (t) => {
    const windows = Math.floor(pass / windowSamples);
    // Half seconds where both are below -60 dB of full scale agree: a rest
    // in the song has no loudness to compare.
    const silentRms = 32768 / 1000;
    let worst = { db: 0, at: 0 };
    let sounding = 0;
    for (let w = 0; w < windows; ++w) {
      const from = w * windowSamples;
      const a = rms(nuked.left, from, from + windowSamples);
      const b = rms(web.left, from, from + windowSamples);
      if (a < silentRms && b < silentRms) continue;
      ++sounding;
      const db = 20 * Math.log10(Math.max(b, 1) / Math.max(a, 1));
      if (Math.abs(db) > Math.abs(worst.db)) worst = { db, at: from / chipRate, a, b };
    }
    const figures = `${sounding} of ${windows} half seconds sounding; the worst ${worst.db.toFixed(2)} dB at ` +
      `${worst.at.toFixed(1)} s, RMS Nuked ${worst.a?.toFixed(1)}, DBOPL ${worst.b?.toFixed(1)}`;
    t.diagnostic(figures);
    assert.equal(nuked.rate, chipRate, 'the native WAV at the chip rate');
    assert.ok(windows > 100, figures);
    assert.ok(sounding > windows / 2, figures);
    assert.ok(Math.abs(worst.db) <= allowedDb, figures);
  });

  // After the stop the card goes quiet once the notes' release has run out.
  test('silence a second after the stop', () => {
    const tail = rms(web.left, web.stopAt + chipRate, web.stopAt + 2 * chipRate);
    assert.equal(tail, 0, `RMS ${tail}`);
  });
});

// --- the tick off any sample clock ------------------------------------------

// At the rate the page's audio runs at, the song makes the same writes and
// keeps its tempo: the pass lasts as long to within one timer tick.
describe('the tick off any sample clock', () => {
  const rate = 48000;
  let seconds;
  before(() => {
    seconds = songPassSamples(rate) / rate;
  });

  test(`at ${rate} Hz one pass lasts as long`, (t) => {
    const tickSeconds = 65536 / 1193182;
    const native = songPass() / chipRate;
    const figures = `${seconds.toFixed(3)} s against ${native.toFixed(3)} s`;
    t.diagnostic(figures);
    assert.ok(Math.abs(seconds - native) <= tickSeconds, figures);
  });

  test(`at ${rate} Hz the same writes in the same order`, (t) => {
    const key = Math.ceil(seconds * fps);
    const at48 = runLikeTheIntro(rate, key, 0).writes;
    const at49 = runLikeTheIntro(chipRate, key, 0).writes;
    t.diagnostic(`${at48.length} writes against ${at49.length}`);
    assert.ok(at49.length > 1000, `only ${at49.length} writes`);
    assert.equal(at48.length, at49.length, `${at48.length} writes against ${at49.length}`);
    const firstDifference = at48.findIndex((w, i) => w.reg !== at49[i].reg || w.value !== at49[i].value);
    assert.equal(firstDifference, -1, `write ${firstDifference} differs`);
  });
});

// --- volume and no card -----------------------------------------------------

test('volume 0, 1, 37, 50 and 99 percent scales every sample as --volume does', () => {
  const full = new SoundCard(exports, chipRate);
  full.start();
  const loud = Int16Array.from(full.render(4096));
  const wrong = [];
  for (const volume of [0, 1, 37, 50, 99]) {
    const card = new SoundCard(exports, chipRate);
    card.volume(volume);
    card.start();
    const quiet = card.render(4096);
    for (let i = 0; i < quiet.length; ++i)
      if (quiet[i] !== Math.trunc((loud[i] * volume) / 100)) {
        wrong.push(`volume ${volume}: sample ${i} is ${quiet[i]}, ${loud[i]} at full volume`);
        break;
      }
  }
  assert.deepEqual(wrong, []);
  assert.ok(rms(loud, 0, loud.length) > 100, 'the full-volume song sounds');
});

test('without a card the start finds none, and nothing sounds or is written', () => {
  const none = new SoundCard(exports, chipRate, false);
  const found = none.start();
  const silent = none.render(4096);
  none.logWrites();
  none.fade();
  none.stop();
  assert.equal(found, false);
  assert.equal(none.state, 'off');
  assert.ok(silent.every((s) => s === 0), 'silence');
  assert.equal(none.writes().length, 0);
});

// --- the worklet processor under a stand-in audio thread --------------------

// One processor taken through the page's messages in order: each test
// goes on from where the one before left it.
describe('the worklet processor under a stand-in audio thread', () => {
  const quantum = 128;
  const output = [new Float32Array(quantum), new Float32Array(quantum)];
  const messages = [];
  let Processor, node, page;
  let fire;  // the levels of three seconds of song

  const waitFor = async (type) => {
    for (let i = 0; i < 1000 && !messages.some((m) => m.type === type); ++i) await turn();
    return messages.find((m) => m.type === type);
  };
  const send = async (message) => {
    page.postMessage(message);
    await turn();
  };
  // Plays `seconds` of audio and gives the level reports made meanwhile.
  // The reports cross the port as the real ones do: wait until they are in.
  const play = async (seconds) => {
    const from = messages.length;
    const expected = Math.floor((seconds * sampleRate) / node.levelEvery);
    for (let i = 0; i < (seconds * sampleRate) / quantum; ++i) node.process([], [output], {});
    const levels = () => messages.slice(from).filter((m) => m.type === 'level');
    for (let i = 0; i < 1000 && levels().length < expected; ++i) await turn();
    return levels();
  };
  const loudest = (levels) => Math.max(...levels.map((l) => l.rms));

  before(async () => {
    Processor = await loadProcessor(48000);
  });
  after(() => {
    for (const port of [node?.port, page]) port?.close();
  });

  test('the worklet registers fireintro-sound', () => {
    assert.notEqual(Processor, null);
  });

  test('the processor instantiates the module from the bytes it is given', async () => {
    node = new Processor({ processorOptions: { wasm, volume: 100 } });
    page = node.pagePort;
    page.onmessage = (event) => messages.push(event.data);
    const ready = await waitFor('ready');
    assert.equal(ready?.sampleRate, 48000, JSON.stringify(messages));
  });

  test('start: the song sounds, reported as playing, about ten levels a second', async () => {
    const beforeStart = await play(0.5);
    await send({ type: 'start' });
    const started = await waitFor('started');
    fire = await play(3);
    const figures = `before ${loudest(beforeStart)}, during ${loudest(fire)}, ${fire.length} reports`;
    assert.equal(started?.found, true);
    assert.ok(fire.length >= 29 && fire.length <= 31, figures);
    assert.ok(fire.every((l) => l.state === 'playing'), figures);
    assert.ok(loudest(fire) > 0.01, figures);
    assert.equal(loudest(beforeStart), 0, figures);
  });

  test('pause: silence and the sample clock stands still; resume goes on from there', async () => {
    await send({ type: 'pause' });
    const paused = await play(1);
    await send({ type: 'resume' });
    const resumed = await play(0.5);
    const figures = JSON.stringify({ paused: paused.map((l) => l.frames), resumed: resumed[0] });
    assert.ok(paused.length > 1, figures);
    assert.ok(paused.every((l) => l.paused && l.frames === paused[0].frames), figures);
    assert.equal(loudest(paused.slice(1)), 0, figures);
    assert.ok(paused[0].frames >= fire.at(-1).frames, figures);
    assert.ok(loudest(resumed) > 0.01, figures);
    assert.ok(resumed[0].frames > paused[0].frames, figures);
  });

  test('volume 0 silences the song, which keeps playing', async () => {
    await send({ type: 'volume', volume: 0 });
    const muted = await play(0.5);
    await send({ type: 'volume', volume: 100 });
    // The first report still holds what played before the message.
    assert.equal(loudest(muted.slice(1)), 0, `levels ${muted.map((l) => l.rms)}`);
    assert.equal(muted.at(-1).state, 'playing');
  });

  // The fade ends on the chip's quietest attenuation, 47 dB down: not
  // silence yet, which the stop brings.
  test('fade: reported as fading, more than 30 dB down once the 63 ticks have run', async (t) => {
    await send({ type: 'fade' });
    const fading = await play(5);
    const faded = loudest(fading.slice(-5)) / loudest(fire);
    t.diagnostic(`the fade ends at ${(20 * Math.log10(faded)).toFixed(1)} dB`);
    assert.ok(fading.every((l) => l.state === 'fading'), 'fading throughout');
    assert.ok(faded < 10 ** (-30 / 20), `last levels ${fading.slice(-5).map((l) => l.rms)}`);
  });

  test('stop: reported as stopped, and silent', async () => {
    await send({ type: 'stop' });
    const stopped = await play(2);
    assert.ok(stopped.every((l) => l.state === 'stopped'), 'stopped throughout');
    assert.equal(loudest(stopped.slice(-5)), 0);
  });

  test('reset: a fresh card, off until the next start, which plays again', async () => {
    await send({ type: 'reset' });
    const fresh = await play(0.5);
    await send({ type: 'start' });
    const again = await play(1);
    assert.ok(fresh.every((l) => l.state === 'off'), 'off after the reset');
    assert.ok(loudest(again) > 0.01, `loudest ${loudest(again)}`);
    assert.equal(again.at(-1).state, 'playing');
  });

  test('no card: the start finds none and the processor stays silent', async () => {
    const silentNode = new Processor({ processorOptions: { wasm, card: false } });
    const silentMessages = [];
    silentNode.pagePort.onmessage = (event) => silentMessages.push(event.data);
    try {
      silentNode.pagePort.postMessage({ type: 'start' });  // before the module is ready: kept until it is
      for (let i = 0; i < 1000 && !silentMessages.some((m) => m.type === 'started'); ++i) await turn();
      for (let i = 0; i < sampleRate / quantum; ++i) silentNode.process([], [output], {});
      for (let i = 0; i < 1000 && silentMessages.filter((m) => m.type === 'level').length < 9; ++i) await turn();
      const silentLevels = silentMessages.filter((m) => m.type === 'level');
      const figures = JSON.stringify(silentMessages.slice(0, 3));
      assert.equal(silentMessages.find((m) => m.type === 'started')?.found, false, figures);
      assert.ok(silentLevels.length > 0, figures);
      assert.equal(loudest(silentLevels), 0, figures);
    } finally {
      silentNode.port.close();
      silentNode.pagePort.close();
    }
  });

  // A message the processor cannot follow is answered, and changes nothing.
  test('a message the processor cannot follow is answered with an error, and the song plays on', async () => {
    const badMessages = [{ type: 'no such thing' }, { type: 'volume' }, { type: 'volume', volume: 'loud' }];
    const unanswered = [];
    for (const message of badMessages) {
      const from = messages.length;
      await send(message);
      for (let i = 0; i < 100 && !messages.slice(from).some((m) => m.type === 'error'); ++i) await turn();
      if (!messages.slice(from).some((m) => m.type === 'error')) unanswered.push(JSON.stringify(message));
    }
    const still = await play(1);
    assert.deepEqual(unanswered, []);
    assert.ok(loudest(still.slice(1)) > 0.01, `loudest ${loudest(still.slice(1))}`);
    assert.equal(still.at(-1).state, 'playing');
  });
});
