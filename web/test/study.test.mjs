// Study mode in the built page, in Debian's Chromium through playwright-core:
// the frame on the canvas after pausing, stepping, going back, jumping with
// the scrubber and a key for the intro is the native run's frame of that
// number, pixel for pixel, and so after the jumps to stamps, spark jumps
// and phases, a frame typed and a key taken back. The figures shown as text
// beside the picture are checked against values worked by hand, and the
// experiments (steps left out, a finger's strokes) and a cell's history
// against a fire model of the tests' own; Alt+S keeps
// the picture; on a phone the text and the buttons are readable and within
// reach. The study's status is window.fireintro.study; its code and module
// come only when study is asked, and are kept for offline.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve } from '../tools/serve.mjs';
import { launchBrowser } from './browser.mjs';
import { fireModel } from './fire_model.mjs';
import { frameRgb, nativeRun } from './native.mjs';
import { readPng } from './png.mjs';

const site = process.env.FIREINTRO_SITE;
const binary = process.env.FIREINTRO_BINARY;
const chromiumName = process.env.FIREINTRO_CHROMIUM || 'chromium';
const keyFrame = 10;   // the key given in study mode, after this frame
const fireFrames = 400;  // a run whose fire burns this long, for the jumps

// The study's files: its page module, its loader and its two wasm builds.
const studyFile = /\/(study\.js|study-core\.mjs|study-core(-simd)?\.wasm)$/;

let server, url, down, browser, scratch, keyed, burning;

before(async () => {
  keyed = nativeRun(binary, String(keyFrame));
  burning = nativeRun(binary, String(fireFrames));
  ({ server, url, down } = await serve(site));
  scratch = mkdtempSync(join(process.env.FIREINTRO_SCRATCH || tmpdir(), 's-'));
  ({ browser } = await launchBrowser(scratch, { chromiumName, viewport: { width: 1024, height: 768 },
    serviceWorkers: 'block' }));
});

after(async () => {
  await browser?.close();
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const study = (page) => page.evaluate(() => ({ ...window.fireintro.study }));
const studyRuns = (page) => page.waitForFunction(() => window.fireintro.study?.state === 'running');

async function waitForFrame(page, frame, phase) {
  const started = Date.now();
  for (;;) {
    const s = await study(page);
    if (s.frame === frame && (!phase || s.phase === phase)) return s;
    if (Date.now() - started > 15000) throw new Error(`timed out waiting for frame ${frame}: ${JSON.stringify(s)}`);
    await page.waitForTimeout(20);
  }
}

// The frame at the study picture's top left, every second pixel, as RGB.
async function shownFrame(page) {
  const data = await page.evaluate(() => {
    const pixels = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 400).data;
    const rgb = new Uint8Array(320 * 200 * 3);
    for (let y = 0; y < 200; ++y)
      for (let x = 0; x < 320; ++x) rgb.set(pixels.subarray((2 * y * 640 + 2 * x) * 4, (2 * y * 640 + 2 * x) * 4 + 3),
        (y * 320 + x) * 3);
    let text = '';
    for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(data, 'base64');
}

async function expectFrame(page, run, frame, phase) {
  await waitForFrame(page, frame, phase);
  const shown = await shownFrame(page);
  const expected = Buffer.from(frameRgb(run.frames[frame - 1]));
  assert.ok(shown.equals(expected), `frame ${frame} is the native run's`);
}

// The scrubber dragged to `frame`, as its input events give it.
async function scrub(page, frame) {
  await page.evaluate((value) => {
    const s = document.getElementById('study-scrubber');
    s.value = String(value);
    s.dispatchEvent(new Event('input'));
  }, frame);
}

async function press(page, key, times = 1) {
  for (let i = 0; i < times; ++i) await page.keyboard.press(key);
}

describe('study mode in the page', () => {
  let page;
  const errors = [];
  before(async () => {
    page = await browser.newPage();
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(url + '?study&sound=0');
    await page.locator('#start').waitFor({ state: 'visible' });
    await page.click('#start-button');
    await page.mouse.move(1000, 20);  // off the frame: no magnifier mark on it
    await studyRuns(page);
  });
  after(async () => page?.close());

  test('paused, stepped on and back: the native frames', async () => {
    await press(page, ' ');
    await press(page, 'Home');
    await expectFrame(page, burning, 1);
    await press(page, 'ArrowRight', 5);
    await expectFrame(page, burning, 6);
    await press(page, 'ArrowLeft', 2);
    await expectFrame(page, burning, 4);
  });

  test('the scrubber jumps among the frames reached, and a frame back is a replay', async () => {
    await press(page, '[');
    await press(page, ' ');  // runs on at half speed
    await page.waitForFunction(() => window.fireintro.study.reached >= 40);
    await press(page, ' ');
    const reached = (await study(page)).reached;
    await scrub(page, 30);
    await expectFrame(page, burning, 30);
    await press(page, '.', 2);
    await expectFrame(page, burning, 32);
    assert.equal((await study(page)).reached, reached, 'going back keeps the frames reached');
    assert.equal(await page.locator('#study-scrubber').getAttribute('max'), String(reached));
  });

  test('Enter at frame N gives the zoom of a key after frame N', async () => {
    await press(page, 'Home');
    await press(page, 'ArrowRight', keyFrame - 1);
    await expectFrame(page, keyed, keyFrame);
    await press(page, 'Enter');
    await press(page, 'ArrowRight', 3);
    await expectFrame(page, keyed, keyFrame + 3, 'zoom');
    await press(page, 'ArrowLeft');
    await expectFrame(page, keyed, keyFrame + 2, 'zoom');
  });

  test('the heat view and back leave the frame as it was; the pointer does not stop it', async () => {
    await page.mouse.move(300, 300);
    await press(page, 'h');
    assert.equal((await study(page)).heat, 'grey');
    await press(page, 'h', 2);
    await page.mouse.move(1000, 20);
    await page.waitForTimeout(100);
    await expectFrame(page, keyed, keyFrame + 2, 'zoom');
  });

  test('Esc leaves study mode for the start panel, with no errors on the way', async () => {
    await press(page, 'Escape');
    await page.waitForURL((u) => !u.search.includes('study'));
    assert.equal(new URL(page.url()).search, '?sound=0', 'the other options kept');
    await page.locator('#start').waitFor({ state: 'visible' });
    assert.deepEqual(errors, []);
  });
});

// The lines of the panel or the magnifier shown as text.
const textLines = (page, id) => page.evaluate((which) => document.getElementById(which).textContent.split('\n'), id);

// A paused study at frame 1, the pointer off the picture.
async function pausedStudy(viewport = { width: 1024, height: 768 }) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setViewportSize(viewport);
  await page.goto(url + '?study&sound=0');
  await page.click('#start-button');
  await studyRuns(page);
  await page.mouse.move(viewport.width - 5, viewport.height - 5);
  await press(page, ' ');
  await press(page, 'Home');
  await waitForFrame(page, 1);
  return { page, errors };
}

describe('study mode\'s jumps, keys and text in the page', () => {
  let page, errors;
  before(async () => ({ page, errors } = await pausedStudy()));
  after(async () => page?.close());

  test('M and Shift+M go to the message stamps, every 50th frame from 51, each the native frame', async () => {
    for (const [key, frame] of [['m', 51], ['m', 101], ['m', 151], ['Shift+M', 101], ['Shift+M', 51]]) {
      await press(page, key);
      await expectFrame(page, burning, frame);
    }
    assert.ok((await textLines(page, 'study-panel')).some((line) => /^last message #0 "/.test(line)));
  });

  test('J goes on to a spark\'s jump and Shift+J back to it; a typed frame is gone to', async () => {
    await page.fill('#study-goto', '200');
    await page.press('#study-goto', 'Enter');
    await expectFrame(page, burning, 200);
    await press(page, 'j');
    const jumped = (await study(page)).frame;
    assert.ok(jumped > 200 && jumped <= 221, `a spark jumps within 21 frames: ${jumped}`);
    await expectFrame(page, burning, jumped);
    await press(page, 'ArrowRight');
    await press(page, 'Shift+J');  // the latest jump before the frame shown
    await expectFrame(page, burning, jumped);
    await press(page, 'g');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'study-goto', 'G is the go-to field');
    await page.keyboard.type('37');
    await page.keyboard.press('Enter');
    await expectFrame(page, burning, 37);
  });

  test('a key, then Backspace: the fire goes on after it, as in the plain run', async () => {
    await page.fill('#study-goto', String(keyFrame));
    await page.press('#study-goto', 'Enter');
    await expectFrame(page, keyed, keyFrame);
    await press(page, 'Enter');
    assert.ok((await textLines(page, 'study-panel')).includes(`keys for the intro after frame: ${keyFrame}`));
    await press(page, 'ArrowRight', 3);
    await expectFrame(page, keyed, keyFrame + 3, 'zoom');
    await press(page, 'Backspace');
    await expectFrame(page, burning, keyFrame + 3, 'fire');
    assert.ok((await textLines(page, 'study-panel')).includes('keys for the intro after frame: none'));
    await press(page, 'ArrowRight');
    await expectFrame(page, burning, keyFrame + 4, 'fire');
    await page.click('#study-key');  // the button gives the key as Enter does
    await page.click('#study-forward');
    await expectFrame(page, nativeRun(binary, String(keyFrame + 4)), keyFrame + 5, 'zoom');
    await page.click('#study-take-back');
    await expectFrame(page, burning, keyFrame + 5, 'fire');
  });

  test('P and Shift+P go between the phases; the panel tells the zoom\'s scale and what is still to come', async () => {
    await press(page, 'Home');
    await page.fill('#study-goto', String(keyFrame));
    await page.press('#study-goto', 'Enter');
    await press(page, 'Enter');
    await press(page, 'Home');
    await press(page, 'p');
    await expectFrame(page, keyed, keyFrame + 1, 'zoom');
    // The zoom's first frame is at full scale, 128/128; the music fades at 60.
    let panel = await textLines(page, 'study-panel');
    assert.equal(panel[0], `frame ${keyFrame + 1}, zoom`);
    assert.ok(panel.includes('zoom scale 128/128 about column 160, row 140'), panel.join('|'));
    assert.ok(panel.includes('music fades in 68 frames, at scale 60'), panel.join('|'));
    assert.ok(panel.includes('sparks: no more (the fire has stopped)'));
    assert.ok(!panel.some((line) => /^message in/.test(line)), 'no message is to come in the zoom');
    await press(page, 'ArrowRight', 9);
    await expectFrame(page, keyed, keyFrame + 10, 'zoom');
    panel = await textLines(page, 'study-panel');
    assert.ok(panel.includes('zoom scale 119/128 about column 160, row 140'), panel.join('|'));
    // The magnifier's arithmetic for a screen pixel, worked from the zoom's
    // own formula: column 160 + ((x - 160) * scale >> 7), row 140 + ((y - 165) * scale >> 7).
    const box = await page.locator('#screen').boundingBox();
    for (const [aimX, aimY] of [[40, 100], [300, 170]]) {
      // The pointer goes to whole CSS pixels: the screen pixel under the one it reaches.
      const cssX = Math.round(box.x + (2 * aimX + 1) * box.width / 1024);
      const cssY = Math.round(box.y + (2 * aimY + 1) * box.height / 768);
      await page.mouse.move(cssX, cssY);
      const x = Math.floor(Math.floor((cssX - box.x) * 1024 / box.width) / 2);
      const y = Math.floor(Math.floor((cssY - box.y) * 768 / box.height) / 2);
      const column = 160 + Math.floor((x - 160) * 119 / 128), row = 140 + Math.floor((y - 165) * 119 / 128);
      await page.waitForFunction((want) => document.getElementById('study-magnifier').textContent.includes(want),
        `screen pixel (${x},${y}), zoom scale 119/128`);
      const lines = await textLines(page, 'study-magnifier');
      assert.ok(lines.includes(`column 160 + ((${x} - 160) * 119 >> 7) = ${column}`), lines.join('|'));
      assert.ok(lines.includes(`row 140 + ((${y} - 165) * 119 >> 7) = ${row}`), lines.join('|'));
    }
    await page.mouse.move(1019, 763);
    await press(page, 'p');
    await page.waitForFunction(() => window.fireintro.study.phase === 'end screen');
    await press(page, 'Shift+P');
    await expectFrame(page, keyed, keyFrame + 1, 'zoom');
    await press(page, 'Backspace');
    await expectFrame(page, burning, keyFrame + 1, 'fire');
  });

  test('the panel as text: the frame, the clock, the generator\'s draws and state, the next message', async () => {
    await press(page, 'Home');
    await press(page, 'ArrowRight', 9);
    await expectFrame(page, burning, 10);
    const panel = await textLines(page, 'study-panel');
    assert.equal(panel[0], 'frame 10, fire');
    assert.equal(panel[1], 'clock paused at 1/1 of 70 frames/s');
    assert.match(panel[3], /^message in 41 frames: "/);
    assert.equal(panel[4], 'last message: none yet');
    // The C library's generator, worked on its own: state * 22695477 + 1.
    const [, draws, state] = panel[2].match(/^rand\(\) draws (\d+), state ([0-9A-F]{8})$/);
    let s = 1n;
    for (let i = 0; i < Number(draws); ++i) s = (s * 22695477n + 1n) & 0xFFFFFFFFn;
    assert.equal(state, s.toString(16).toUpperCase().padStart(8, '0'));
    // 30 draws to place the sparks, 365 a frame, 2 more for each spark's jump.
    const extra = Number(draws) - 30 - 365 * 10;
    assert.ok(extra >= 0 && extra % 2 === 0 && extra <= 2 * 15 * 10, `draws ${draws}`);
    assert.equal(await page.getAttribute('#study-text', 'aria-live'), 'polite', 'read out while paused');
  });

  test('the hand in the fire: a click paints heat, the panel says so, and X gives the plain run again', async () => {
    await page.fill('#study-goto', '100');
    await page.press('#study-goto', 'Enter');
    await expectFrame(page, burning, 100);
    const box = await page.locator('#screen').boundingBox();
    // Buffer row 60 (screen row 85), column 100: a cell the fire leaves cool there.
    await page.mouse.click(box.x + 201 * box.width / 1024, box.y + 171 * box.height / 768);
    await page.waitForFunction(() => /^EXPERIMENT: 1 strokes, not the plain run/m.test(
      document.getElementById('study-panel').textContent));
    await page.mouse.move(1019, 763);
    await press(page, 'ArrowRight');
    await waitForFrame(page, 101);
    const painted = await shownFrame(page);
    assert.ok(!painted.equals(Buffer.from(frameRgb(burning.frames[100]))), 'the painted heat shows in frame 101');
    await press(page, 'x');
    await expectFrame(page, burning, 101);
    assert.ok(!(await textLines(page, 'study-panel')).some((line) => line.startsWith('EXPERIMENT')));
  });

  test('? shows every key of the help, one line each, and Esc closes it before leaving', async () => {
    await press(page, '?');
    assert.equal(await page.locator('#study-help').isVisible(), true);
    const rows = await page.$$eval('#study-help tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    for (const keys of ['Space', 'Backspace', 'G, a number, Enter', 'M / Shift+M', 'J / Shift+J', 'P / Shift+P',
      '?', 'Alt+S', 'Esc'])
      assert.ok(rows.some(([k, does]) => k === keys && does.length > 0), `${keys} in ${JSON.stringify(rows)}`);
    await press(page, 'Escape');
    assert.equal(await page.locator('#study-help').isHidden(), true);
    assert.equal((await study(page)).state, 'running', 'Esc closed the help, and the study stays');
  });

  test('Alt+S saves the study picture as the window does: fireintro-DATE-TIME.png, 1440 x 1080', async () => {
    const saved = page.waitForEvent('download');
    await press(page, 'Alt+s');
    const download = await saved;
    assert.match(download.suggestedFilename(), /^fireintro-\d{8}-\d{6}\.png$/);
    const path = join(scratch, 'study-picture.png');
    await download.saveAs(path);
    const png = readPng(path);
    assert.deepEqual([png.width, png.height], [1440, 1080]);
    const canvas = await page.evaluate(() => Array.from(
      document.getElementById('screen').getContext('2d').getImageData(0, 0, 1024, 768).data));
    // Nearest neighbour: output pixel (x, y) is picture pixel (x * 1024 / 1440, y * 768 / 1080), rounded down.
    let differing = 0;
    for (let y = 0; y < 1080; y += 7)
      for (let x = 0; x < 1440; x += 7) {
        const from = (Math.floor(y * 768 / 1080) * 1024 + Math.floor(x * 1024 / 1440)) * 4;
        const to = (y * 1440 + x) * png.channels;
        for (let c = 0; c < 3; ++c) if (png.pixels[to + c] !== canvas[from + c]) ++differing;
      }
    assert.equal(differing, 0);
  });

  test('] goes above 1x, silent, and the frames come faster there', async () => {
    await press(page, 'Home');
    await press(page, ']', 3);
    await page.waitForFunction(() => window.fireintro.study.speed === 8);
    let s = await study(page);
    assert.match((await textLines(page, 'study-panel'))[1], /^clock paused at 8x 70 frames\/s, silent$/);
    await press(page, ' ');
    const t0 = Date.now(), f0 = (await study(page)).frame;
    await page.waitForTimeout(1500);
    s = await study(page);
    const rate = (s.frame - f0) / ((Date.now() - t0) / 1000);
    await press(page, ' ');
    assert.equal(s.sound, 'silent');
    assert.ok(rate > 2 * 70, `${rate.toFixed(0)} frames a second at 8x`);
    await press(page, ']', 3);
    await page.waitForFunction(() => window.fireintro.study.speed === 32);
    await press(page, ']');
    await press(page, '[');
    await page.waitForFunction(() => window.fireintro.study.speed === 16);  // 32x was the fastest
    await press(page, '[', 4);
    await page.waitForFunction(() => window.fireintro.study.speed === 1);
    assert.deepEqual(errors, []);
  });
});

// The frame `frame` of the fire model with the steps `toggles` switch off
// and on again ({ after: frame, step }) and the strokes `strokes`
// ({ after, row, column, value }) painted, as RGB in the intro's palette.
function modelFrame(frame, { toggles = [], strokes = [] } = {}) {
  const model = fireModel();
  const off = {};
  for (let k = 1; k <= frame; ++k) {
    for (const t of toggles) if (t.after === k - 1) off[t.step] = !off[t.step];
    model.step(off);
    for (const s of strokes) if (s.after === k) model.paint(s.row, s.column, s.value);
  }
  return Buffer.from(frameRgb({ indices: model.picture(), palette: burning.frames[0].palette }));
}

async function expectModelFrame(page, frame, experiment) {
  await waitForFrame(page, frame, 'fire');
  assert.ok((await shownFrame(page)).equals(modelFrame(frame, experiment)), `frame ${frame} is the model's`);
}

async function goToFrame(page, frame) {
  await page.fill('#study-goto', String(frame));
  await page.press('#study-goto', 'Enter');
}

const pressed = (page, id) => page.getAttribute(`#${id}`, 'aria-pressed');

// The CSS point over buffer cell (row, column) of the study picture (the
// frame at twice its size, buffer row 0 on screen row 25), and the cell
// that point shows, worked back from the canvas's box.
function overCell(box, row, column) {
  const x = Math.round(box.x + (2 * column + 1) * box.width / 1024);
  const y = Math.round(box.y + (2 * (row + 25) + 1) * box.height / 768);
  return { x, y, column: Math.floor(Math.floor((x - box.x) * 1024 / box.width) / 2),
    row: Math.floor(Math.floor((y - box.y) * 768 / box.height) / 2) - 25 };
}

describe('study mode\'s experiments in the page', () => {
  test('the model of the fire is the native run up to the first stamp', () => {
    for (const frame of [1, 2, 30, 51]) assert.ok(modelFrame(frame).equals(Buffer.from(frameRgb(burning.frames[frame - 1]))),
      `frame ${frame}`);
  });

  test('1 to 4 and their buttons leave a step out from the next frame and put it back; X is the plain run', async () => {
    const { page, errors } = await pausedStudy();
    try {
      await goToFrame(page, 20);
      await expectFrame(page, burning, 20);
      const toggles = [];
      // [what the page is given, the toggles it makes, the steps then off, the frames to step through]
      const plan = [
        [() => press(page, '3'), [{ after: 20, step: 'cooling' }], ['cooling'], 6],
        [() => press(page, '3'), [{ after: 26, step: 'cooling' }], [], 2],
        [async () => { await page.click('#study-step-seed'); await press(page, '2'); },
          [{ after: 28, step: 'seed' }, { after: 28, step: 'sparks' }], ['seed', 'sparks'], 4],
      ];
      let frame = 20;
      for (const [give, made, off, frames] of plan) {
        await give();
        toggles.push(...made);
        await page.waitForFunction((want) => JSON.stringify(window.fireintro.study.stepsOff) === want, JSON.stringify(off));
        for (const step of ['seed', 'sparks', 'cooling', 'stamps'])
          assert.equal(await pressed(page, `study-step-${step}`), String(off.includes(step)), step);
        const told = (await textLines(page, 'study-panel')).find((line) => line.startsWith('EXPERIMENT:'));
        assert.equal(told, `EXPERIMENT: ${off.length ? off.join(', ') : 'no step'} off, not the plain run (X or Home)`);
        await expectModelFrame(page, frame, { toggles });
        for (let i = 0; i < frames; ++i) {
          await press(page, 'ArrowRight');
          await expectModelFrame(page, ++frame, { toggles });
        }
      }
      // Back is a replay with the same steps left out.
      await press(page, 'ArrowLeft', 2);
      await expectModelFrame(page, 30, { toggles });
      // The stamps off: past frame 51 the fire carries no message.
      await press(page, '4');
      toggles.push({ after: 30, step: 'stamps' });
      await page.waitForFunction(() => window.fireintro.study.stepsOff.includes('stamps'));
      await goToFrame(page, 60);
      await expectModelFrame(page, 60, { toggles });
      assert.ok(!modelFrame(60, { toggles }).equals(Buffer.from(frameRgb(burning.frames[59]))), 'not the plain run');
      await page.click('#study-plain-run');
      await expectFrame(page, burning, 60);
      assert.deepEqual((await study(page)).stepsOff, []);
      assert.equal(await pressed(page, 'study-step-stamps'), 'false');
      assert.ok(!(await textLines(page, 'study-panel')).some((line) => line.startsWith('EXPERIMENT')));
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('a finger paints with the hand button on (heat, then clear), and points with it off', async () => {
    const { page, errors } = await pausedStudy();
    try {
      const cdp = await browser.newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      const touch = async (type, at) => cdp.send('Input.dispatchTouchEvent',
        { type, touchPoints: at ? [{ x: at.x, y: at.y }] : [] });
      const strokesTold = (n) => page.waitForFunction((want) => document.getElementById('study-panel').textContent
        .split('\n').includes(`EXPERIMENT: ${want} strokes, not the plain run (X or Home)`), n);
      await goToFrame(page, 30);
      await expectFrame(page, burning, 30);
      const box = await page.locator('#screen').boundingBox();
      const [a, b, c, d, e] = [[60, 100], [70, 150], [70, 160], [61, 103], [90, 200]].map(([r, col]) => overCell(box, r, col));
      await page.click('#study-hand');
      assert.equal((await study(page)).hand, 'heat');
      assert.equal(await pressed(page, 'study-hand'), 'true');
      await touch('touchStart', a);
      await touch('touchEnd');
      await strokesTold(1);
      // A drag: a stroke where it starts and one where it moves to.
      await touch('touchStart', b);
      await touch('touchMove', c);
      await touch('touchEnd');
      await strokesTold(3);
      await page.click('#study-hand');
      assert.equal((await study(page)).hand, 'clear');
      await touch('touchStart', d);
      await touch('touchEnd');
      await strokesTold(4);
      await page.click('#study-hand');
      assert.equal((await study(page)).hand, 'off');
      assert.equal(await pressed(page, 'study-hand'), 'false');
      // Off, a finger is the magnifier's pointer, and paints nothing.
      await touch('touchStart', e);
      await page.waitForFunction((want) => document.getElementById('study-magnifier').textContent.includes(want),
        `cell row ${e.row}, column ${e.column}:`);
      await touch('touchEnd');
      await page.waitForTimeout(200);
      await strokesTold(4);
      const strokes = [[a, 255], [b, 255], [c, 255], [d, 0]].map(([at, value]) => ({ after: 30, row: at.row, column: at.column,
        value }));
      for (let frame = 31; frame <= 33; ++frame) {
        await press(page, 'ArrowRight');
        await expectModelFrame(page, frame, { strokes });
      }
      assert.ok(!modelFrame(31, { strokes }).equals(Buffer.from(frameRgb(burning.frames[30]))), 'the strokes show');
      await press(page, 'x');
      await expectFrame(page, burning, 33);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('the pointed cell\'s last 64 frames as a table: the heat each found, and the stamp that came', async () => {
    const { page, errors } = await pausedStudy();
    try {
      // A cell of row 60 that frame 51's stamp writes: where the native
      // frame 52 holds other than the model's unstamped filter.
      const row = 60, native52 = burning.frames[51].indices, model = fireModel();
      for (let k = 1; k <= 51; ++k) model.step();
      let column = 0;
      while (native52[(row + 25) * 320 + column] === model.at(row, column)) ++column;
      assert.ok(column < 320, 'the stamp writes row 60');
      await goToFrame(page, 100);
      await expectFrame(page, burning, 100);
      const at = overCell(await page.locator('#screen').boundingBox(), row, column);
      assert.deepEqual([at.row, at.column], [row, column], 'the point is over the cell');
      await page.mouse.move(at.x, at.y);
      const table = page.getByRole('table',
        { name: `Cell row ${at.row}, column ${at.column}: the heat each frame found there, oldest first` });
      await table.waitFor();
      const rows = await page.$$eval('#study-history tbody tr',
        (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
      const expected = [];
      for (let frame = 37; frame <= 100; ++frame)
        expected.push([String(frame), String(burning.frames[frame - 1].indices[(at.row + 25) * 320 + at.column]),
          frame === 51 ? 'a message stamp' : 'the filter']);
      assert.deepEqual(rows, expected);
      assert.equal(await page.$eval('#study-history', (t) => getComputedStyle(t).userSelect), 'text');
      const selected = await page.evaluate(() => {
        const range = document.createRange();
        range.selectNodeContents(document.getElementById('study-history'));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return getSelection().toString();
      });
      assert.match(selected, /\b51\s+\d+\s+a message stamp\b/);
      // Played on and paused again, the table ends at the frame it paused at.
      await press(page, ' ');
      await page.waitForFunction(() => window.fireintro.study.frame >= 130);
      await press(page, ' ');
      const paused = await page.waitForFunction(() => window.fireintro.study.paused && window.fireintro.study.frame);
      const last = await page.$eval('#study-history tbody tr:last-child', (tr) => tr.cells[0].textContent);
      assert.equal(last, String(await paused.jsonValue()));
      // Off the fire, the table gives way to a line saying what to do.
      await page.mouse.move(1019, 763);
      await page.locator('#study-history-hint').waitFor({ state: 'visible' });
      assert.equal(await table.isHidden(), true);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

test('study mode on a phone: the figures as text of 12 px or more, the buttons 44 px and on the screen', async () => {
  const { page, errors } = await pausedStudy({ width: 390, height: 844 });
  try {
    const size = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('study-panel')).fontSize));
    assert.ok(size >= 12, `panel text at ${size} px`);
    const panel = await page.locator('#study-panel').boundingBox();
    assert.ok(panel.y < 844 && panel.width <= 390, 'the panel starts on the screen');
    assert.equal((await textLines(page, 'study-panel'))[0], 'frame 1, fire');
    const picture = await page.locator('#screen').boundingBox();
    assert.ok(picture.y + picture.height <= panel.y + 1, 'the text is under the picture, not over it');
    const controls = await page.$$eval('#study-bar button, #study-bar input', (all) => all.map((e) => {
      const r = e.getBoundingClientRect();
      return { id: e.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    }));
    assert.ok(controls.length >= 20);
    for (const c of controls) {
      assert.ok(c.left >= 0 && c.top >= 0 && c.right <= 390 && c.bottom <= 844, `${c.id} on the screen: ${JSON.stringify(c)}`);
      if (c.id !== 'study-scrubber') assert.ok(c.width >= 44 && c.height >= 44, `${c.id} is 44 px: ${JSON.stringify(c)}`);
    }
    // The buttons act; the pointer on the picture gives the magnifier's text.
    await page.click('#study-next-stamp');
    await expectFrame(page, burning, 51);
    await page.mouse.move(picture.x + picture.width * 0.3, picture.y + picture.height * 0.3);
    await page.waitForFunction(() => /^cell row \d+, column \d+: heat \d+$/m.test(
      document.getElementById('study-magnifier').textContent));
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the Study button, reached by Tab from Start, loads the study only then, and adds no global', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(`${url}no-such-page`);  // the same origin, with nothing of ours
    const blank = new Set(await page.evaluate(() => Object.keys(window)));
    const fetched = [];
    page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
    await page.goto(url + '?sound=0');
    await page.locator('#start-button').waitFor({ state: 'visible' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'start-button');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'study-button');
    await page.waitForTimeout(200);
    assert.deepEqual(fetched.filter((p) => studyFile.test(p)), [], 'nothing of the study before it is asked');
    await page.keyboard.press('Enter');
    await studyRuns(page);
    const loaded = fetched.filter((p) => studyFile.test(p)).map((p) => p.split('/').pop()).sort();
    assert.deepEqual(loaded, ['study-core-simd.wasm', 'study-core.mjs', 'study.js']);
    assert.equal(await page.evaluate(() => window.fireintro.state), 'study');
    assert.match(await page.getAttribute('#screen', 'aria-label'), /study/i);
    const added = (await page.evaluate(() => Object.keys(window))).filter((name) => !blank.has(name));
    assert.deepEqual(added, ['fireintro']);
    await page.mouse.move(1000, 20);
    await press(page, ' ');
    await press(page, 'Home');
    await press(page, 'ArrowRight', 2);
    await expectFrame(page, burning, 3);
  } finally {
    await page.close();
  }
});

test('after one visit, study mode opens offline: the service worker keeps its files', { timeout: 60000 }, async () => {
  const { browser: own } = await launchBrowser(scratch, { chromiumName, viewport: { width: 1024, height: 768 } });
  try {
    const page = await own.newPage();
    await page.goto(url);
    await page.locator('#start-button').waitFor({ state: 'visible' });
    const kept = await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      const cache = await caches.open((await caches.keys())[0]);
      return (await cache.keys()).map((request) => new URL(request.url).pathname);
    });
    // A SIMD browser's: the portable study core is never loaded there, and not kept.
    assert.deepEqual(kept.filter((p) => studyFile.test(p)).sort(), ['/study-core-simd.wasm', '/study-core.mjs', '/study.js'],
      kept.join(' '));
    await own.setOffline(true);
    down(true);
    await page.goto(url + '?study&sound=0');
    await page.click('#start-button');
    await studyRuns(page);
    await page.mouse.move(1000, 20);
    await press(page, ' ');
    await press(page, 'Home');
    await expectFrame(page, burning, 1);
  } finally {
    down(false);
    await own.close();
  }
});

test('the end screen offers study mode, which starts from frame 1', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(url + '?keys=5,6&sound=0');
    await page.click('#start-button');
    await page.waitForFunction(() => window.fireintro.state === 'end');
    await page.keyboard.press('a');
    await page.locator('#again-study-button').click();
    assert.equal(await page.locator('#again').isHidden(), true, 'the offer closes');
    await studyRuns(page);
    await page.mouse.move(1000, 20);
    await page.keyboard.press(' ');
    await page.keyboard.press('Home');
    await expectFrame(page, burning, 1);
    assert.equal(await page.evaluate(() => window.fireintro.state), 'study');
  } finally {
    await page.close();
  }
});

// The sound follows the study clock: the worklet's sample clock stands
// while paused or slowed; at full speed from frame N it has played the
// song from (N - 1) / 70 s on, as a plain run has it there.
test('the sound stands while paused or slowed, and at full speed plays from the time of the frame', async () => {
  const page = await browser.newPage();
  const sound = () => page.evaluate(() => ({ frames: window.fireintro.soundFrames, music: window.fireintro.music,
    level: window.fireintro.level, study: window.fireintro.study?.sound }));
  try {
    await page.goto(url + '?study');
    await page.click('#start-button');
    await studyRuns(page);
    await page.waitForFunction(() => window.fireintro.music === 'playing' && window.fireintro.level > 0.001);
    const rate = await page.evaluate(async () => {
      const c = new AudioContext();
      const r = c.sampleRate;
      await c.close();
      return r;
    });
    // Paused, then running again at half speed: silent both times.
    for (const [key, back] of [[' ', ' '], ['[', ']']]) {
      await press(page, key);
      await page.waitForTimeout(300);
      const before = await sound();
      await page.waitForTimeout(700);
      const after = await sound();
      assert.equal(after.study, 'silent');
      assert.equal(after.frames, before.frames, `the sample clock stands after ${key}`);
      await press(page, back);
      await page.waitForFunction(() => window.fireintro.study.sound === 'playing');
    }
    await press(page, ' ');  // paused, and to frame 141
    await press(page, 'Home');
    await press(page, 'ArrowRight', 140);
    await waitForFrame(page, 141);
    await page.waitForTimeout(200);
    const pressed = Date.now();
    await press(page, ' ');
    await page.waitForFunction((f) => window.fireintro.soundFrames > f, (await sound()).frames);
    const playing = await sound();
    const seconds = playing.frames / rate;
    assert.equal(playing.music, 'playing');
    assert.ok(seconds >= 140 / 70 && seconds <= 140 / 70 + (Date.now() - pressed) / 1000 + 0.3,
      `the song at ${seconds.toFixed(3)} s, from 2 s on`);
    // A hidden tab pauses the study, and the sound with it.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction(() => window.fireintro.study.paused);
    assert.equal((await sound()).study, 'silent');
  } finally {
    await page.close();
  }
});
