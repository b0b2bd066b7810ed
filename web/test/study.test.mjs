// Study mode in the built page, in Debian's Chromium through playwright-core:
// the frame on the canvas after pausing, stepping, going back, jumping with
// the scrubber and a key for the intro is the native run's frame of that
// number, pixel for pixel. The study's status is window.fireintro.study; its
// code and module come only when study is asked, and are kept for offline.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve } from '../tools/serve.mjs';
import { launchBrowser } from './browser.mjs';
import { frameRgb, nativeRun } from './native.mjs';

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
