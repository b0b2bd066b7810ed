// The wasm core, driven from Node with scripted keys, draws every frame of a
// run byte for byte as the native build does, and leaves the same end
// screen. Both builds of the core: 128-bit SIMD and portable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadCore, runCore } from '../core/run_core.mjs';
import { frameBytes, nativeRun, widenDac } from './native.mjs';

const site = process.env.FIREINTRO_SITE;
const binary = process.env.FIREINTRO_BINARY;
const keyFrame = 260;   // a key after frame 260: 260 fire frames, then the zoom
const zoomFrames = 129;

const native = nativeRun(binary, String(keyFrame));

for (const simd of [true, false]) {
  test(`${simd ? 'SIMD' : 'portable'} core draws the native run's frames and end screen`, async () => {
    const core = await loadCore(site, { simd });
    const mismatches = [];
    let drawn = 0;
    await runCore(core, {
      keys: [keyFrame],
      onFrame(frame, c) {
        drawn = frame;
        const expected = native.frames[frame - 1];
        if (!expected) return mismatches.push(`frame ${frame} is past the native run's end`);
        const indices = c.HEAPU8.subarray(c._web_frame_buffer(), c._web_frame_buffer() + frameBytes);
        const palette = widenDac(c.HEAPU8.subarray(c._web_dac(), c._web_dac() + 768));
        if (!Buffer.from(indices).equals(Buffer.from(expected.indices))) mismatches.push(`frame ${frame}: pixels`);
        if (!Buffer.from(palette).equals(Buffer.from(expected.palette))) mismatches.push(`frame ${frame}: palette`);
      },
    });
    assert.equal(native.frames.length, keyFrame + zoomFrames);
    assert.equal(drawn, native.frames.length);
    assert.deepEqual(mismatches, []);
    const text = core.HEAPU8.subarray(core._web_text_buffer(), core._web_text_buffer() + 4000);
    assert.ok(Buffer.from(text).equals(native.endScreenText), 'the 4,000 end-screen bytes');
  });
}

test('a key already waiting after frame 1 draws one fire frame and the whole zoom', async () => {
  const core = await loadCore(site, { simd: true });
  const music = [];
  let drawn = 0;
  await runCore(core, { keys: [1], sound: true, onFrame: (frame) => { drawn = frame; }, music: (fn) => music.push(fn) });
  assert.equal(drawn, 1 + zoomFrames);
  assert.deepEqual(music, [0, 3, 2], 'start, then fade, then stop reach the player');
});
