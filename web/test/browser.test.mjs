// The built site in a real browser: Debian's Chromium, headless, driven by
// playwright-core, serving the folder from 127.0.0.1 as a user's host would.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from '../tools/serve.mjs';
import { frameHash, frameRgb, nativeRun } from './native.mjs';

const site = process.env.FIREINTRO_SITE;
const binary = process.env.FIREINTRO_BINARY;
const browserPath = process.env.FIREINTRO_CHROMIUM || 'chromium';
const keyFrame = 260;

let server, url, browser, profile, native;

before(async () => {
  native = nativeRun(binary, String(keyFrame));
  ({ server, url } = await serve(site));
  profile = mkdtempSync(join(tmpdir(), 'fireintro-chromium-'));
  // launchPersistentContext: a fresh profile folder of our own, and the
  // browser found on PATH; playwright never fetches one.
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: await which(browserPath),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 960, height: 720 },
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function which(name) {
  if (name.includes('/')) return name;
  const { execFileSync } = await import('node:child_process');
  return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
}

// A page with its console watched: every error lands in `errors`.
async function openPage(query = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url + query);
  return { page, errors };
}

const status = (page) => page.evaluate(() => ({ ...window.fireintro }));

async function waitFor(page, predicate, what, timeout = 15000) {
  const started = Date.now();
  for (;;) {
    const s = await status(page);
    if (predicate(s)) return s;
    if (Date.now() - started > timeout) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
    await page.waitForTimeout(20);
  }
}

// The canvas as RGB bytes, with the intro frame (or end-screen display
// frame) it holds, read in one go between two animation frames.
async function canvasPicture(page) {
  const { width, height, data, shown, textFrame } = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = new Uint8Array(canvas.width * canvas.height * 3);
    for (let i = 0, j = 0; i < pixels.length; i += 4, j += 3) rgb.set(pixels.subarray(i, i + 3), j);
    let text = '';
    for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, data: btoa(text), shown: window.fireintro.shown,
      textFrame: window.fireintro.textFrame };
  });
  return { width, height, rgb: Buffer.from(data, 'base64'), shown, textFrame };
}

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function canvasBox(page) {
  return page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, windowWidth: innerWidth, windowHeight: innerHeight };
  });
}

function assertLetterboxed(box) {
  assert.ok(Math.abs(box.width * 3 - box.height * 4) <= 4, `4:3: ${JSON.stringify(box)}`);
  const fitsWidth = Math.abs(box.width - box.windowWidth) <= 1;
  const fitsHeight = Math.abs(box.height - box.windowHeight) <= 1;
  assert.ok(fitsWidth || fitsHeight, `fills the window one way: ${JSON.stringify(box)}`);
  assert.ok(box.width <= box.windowWidth + 1 && box.height <= box.windowHeight + 1, 'inside the window');
  assert.ok(Math.abs(box.x * 2 + box.width - box.windowWidth) <= 1, 'centred across');
  assert.ok(Math.abs(box.y * 2 + box.height - box.windowHeight) <= 1, 'centred down');
}

describe('bad options in the address', () => {
  const cases = [
    ['?fps=0', 'fps'], ['?fps=71.5', 'fps'], ['?fps=1001', 'fps'], ['?volume=101', 'volume'],
    ['?volume=-1', 'volume'], ['?keys=300,200', 'keys'], ['?keys=0', 'keys'], ['?keys=1,,2', 'keys'],
    ['?sound=2', 'sound'], ['?unpaced=yes', 'unpaced'], ['?fps=60&fps=70', 'fps'],
  ];
  for (const [query, name] of cases) {
    test(`${query}: one line naming ${name}, and no start`, async () => {
      const { page } = await openPage(query);
      try {
        const problem = page.locator('#problem');
        await problem.waitFor({ state: 'visible' });
        const line = await problem.innerText();
        assert.ok(!line.includes('\n') && line.includes(name), line);
        assert.equal(await page.locator('#start').isVisible(), false);
        await page.mouse.click(200, 200);
        await page.keyboard.press('Enter');
        await page.waitForTimeout(300);
        const s = await status(page);
        assert.equal(s.state, 'failed');
        assert.equal(s.frames, 0);
        assert.equal(s.runs, 0);
      } finally {
        await page.close();
      }
    });
  }
});

describe('a user watching the intro', () => {
  let page, errors;
  before(async () => ({ page, errors } = await openPage()));
  after(async () => page?.close());

  test('opens on the start overlay, in our words, and nothing runs yet', async () => {
    await page.locator('#start').waitFor({ state: 'visible' });
    assert.match(await page.locator('#start').innerText(), /fire burns/);
    await page.waitForTimeout(200);
    assert.equal((await status(page)).frames, 0);
  });

  test('the start click shows the fire, then a stamped message, as the native run draws them', async () => {
    await page.click('#start-button');
    const s = await waitFor(page, (x) => x.shown >= 55, 'frame 55');
    assert.equal(s.sound, 'on');
    assert.ok(s.startToFirstFrameMs !== null);
    const picture = await canvasPicture(page);
    assert.equal(picture.width, 320);
    const expected = native.frames[picture.shown - 1];
    assert.equal(sha(picture.rgb), sha(frameRgb(expected)), `canvas = native frame ${picture.shown}`);
    // The frame holds the fire and the message burned into it: many bright pixels.
    let bright = 0;
    for (let i = 0; i < picture.rgb.length; i += 3) if (picture.rgb[i] > 250 && picture.rgb[i + 1] > 200) ++bright;
    assert.ok(bright > 300, `bright pixels: ${bright}`);
  });

  test('the worklet plays the song during the fire', async () => {
    const s = await waitFor(page, (x) => x.music === 'playing' && x.level > 0.001, 'sound');
    assert.equal(s.state, 'running');
  });

  test('resizing keeps the picture 4:3, letterboxed', async () => {
    for (const size of [{ width: 1000, height: 500 }, { width: 500, height: 900 }, { width: 801, height: 601 }]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(50);
      assertLetterboxed(await canvasBox(page));
    }
    await page.setViewportSize({ width: 960, height: 720 });
  });

  test('full screen by the F key and by a double-click keeps 4:3, and neither is a key', async () => {
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assertLetterboxed(await canvasBox(page));
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement === null);
    await page.dblclick('#stage');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assertLetterboxed(await canvasBox(page));
    await page.dblclick('#stage');
    await page.waitForFunction(() => document.fullscreenElement === null);
    await page.waitForTimeout(400);
    assert.equal((await status(page)).state, 'running', 'the fire still burns');
  });

  // Headless Chromium keeps every tab visible, whatever is in front, so the
  // test gives the page the browser's signal for a hidden tab itself.
  const setHidden = (hidden) => page.evaluate((value) => {
    window.testTabHidden = value;
    for (const [name, get] of [['hidden', () => window.testTabHidden],
      ['visibilityState', () => (window.testTabHidden ? 'hidden' : 'visible')]])
      Object.defineProperty(document, name, { configurable: true, get });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

  test('a hidden tab stops picture and sound together, and they go on where they stopped', async () => {
    await setHidden(true);
    const hidden = await waitFor(page, (x) => x.paused, 'pause');
    await page.waitForTimeout(300);  // the worklet's last report before the pause has come
    const settled = await status(page);
    await page.waitForTimeout(600);
    const later = await status(page);
    assert.equal(later.frames, hidden.frames, 'no frames while hidden');
    assert.equal(later.soundFrames, settled.soundFrames, 'the sample clock stands still');
    await setHidden(false);
    await waitFor(page, (x) => !x.paused, 'resume');
    await page.waitForTimeout(200);
    const resumed = await status(page);
    assert.ok(resumed.frames > later.frames, 'the fire goes on');
    assert.ok(resumed.frames - later.frames <= 0.2 * 70 + 4, `no jump: ${later.frames} -> ${resumed.frames}`);
    await waitFor(page, (x) => x.soundFrames > later.soundFrames, 'the song going on');
  });

  test('a key zooms in and leaves the end screen as the native window shows it', async () => {
    const before = await status(page);
    await page.keyboard.press('Enter');
    const end = await waitFor(page, (x) => x.state === 'end', 'the end screen', 10000);
    assert.ok(end.frames - before.frames >= 129, `the whole zoom: ${end.frames - before.frames} frames after the key`);
    // Cursor off: equal to the native end screen; cursor on: only the cursor differs.
    let off = null, on = null;
    for (const started = Date.now(); (!off || !on) && Date.now() - started < 5000;) {
      await page.waitForTimeout(40);
      const picture = await canvasPicture(page);
      if (picture.width !== 720) continue;  // the end screen's first display frame is still to come
      if (Math.floor(picture.textFrame / 16) % 2 === 1) off ??= picture;
      else on ??= picture;
    }
    assert.ok(off && on, 'both phases of the cursor seen');
    assert.equal(sha(off.rgb), sha(native.endScreenRgb), 'cursor off: the native endscreen.png');
    const differing = [];
    for (let i = 0; i < on.rgb.length; i += 3)
      if (on.rgb[i] !== native.endScreenRgb[i] || on.rgb[i + 1] !== native.endScreenRgb[i + 1]) differing.push(i / 3);
    assert.ok(differing.length > 0, 'the cursor blinks');
    for (const p of differing) {
      const x = p % 720, y = Math.floor(p / 720);
      assert.ok(x < 9 && y >= 13 && y <= 14, `only the cursor's cell differs (${x}, ${y})`);
    }
  });

  test('the sound is silent after the stop', async () => {
    await waitFor(page, (x) => x.music === 'stopped' && x.level < 1e-4, 'silence');
  });

  test('a key on the end screen offers to watch again, from a fresh start', async () => {
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#again').isVisible(), false, 'the end screen stays');
    await page.keyboard.press('x');
    await page.locator('#again').waitFor({ state: 'visible' });
    await page.click('#again-button');
    const s = await waitFor(page, (x) => x.runs === 2 && x.state === 'running' && x.shown >= 1, 'a second run');
    assert.ok(s.frames < 50, 'counted from the start again');
    const picture = await canvasPicture(page);
    assert.equal(sha(picture.rgb), sha(frameRgb(native.frames[picture.shown - 1])), 'the same fire again');
    await waitFor(page, (x) => x.music === 'playing' && x.level > 0.001, 'the song again');
  });

  test('no console error on the way', () => {
    assert.deepEqual(errors, []);
  });
});

describe('scripted keys', () => {
  for (const query of [`?keys=${keyFrame}`, `?keys=${keyFrame}&unpaced&sound=0`]) {
    test(`${query} draws the native run frame for frame`, async () => {
      const { page, errors } = await openPage(query);
      try {
        await page.evaluate((hashSource) => {
          const hash = new Function(`return ${hashSource}`)();
          window.frameHashes = [];
          window.fireintroTap = (frame, core) => {
            const indices = core.HEAPU8.subarray(core._web_frame_buffer(), core._web_frame_buffer() + 64000);
            const dac = core.HEAPU8.subarray(core._web_dac(), core._web_dac() + 768);
            window.frameHashes[frame - 1] = hash(indices, Uint8Array.from(dac, (v) => (v << 2) | (v >> 4)));
          };
        }, frameHash.toString());
        await page.click('#start-button');
        await waitFor(page, (x) => x.state === 'end', 'the end screen', 20000);
        const hashes = await page.evaluate(() => window.frameHashes);
        assert.equal(hashes.length, native.frames.length);
        assert.deepEqual(hashes, native.frames.map((f) => frameHash(f.indices, f.palette)));
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
});

describe('watching again from the keyboard', () => {
  for (const key of ['Enter', ' ']) {
    test(`${JSON.stringify(key)} on the offer starts one fresh run`, async () => {
      const { page, errors } = await openPage('?sound=0&keys=5');
      try {
        await page.locator('#start').waitFor({ state: 'visible' });
        await page.keyboard.press('Enter');  // the start, not a key for the intro
        await waitFor(page, (x) => x.state === 'end', 'the end screen');
        const first = await status(page);
        assert.equal(first.frames, 5 + 129, 'the start key was not a key for the intro');
        await page.keyboard.press('x');
        await page.locator('#again').waitFor({ state: 'visible' });
        await page.keyboard.press(key);
        await waitFor(page, (x) => x.state === 'end' && x.runs === 2, 'the second run to its end');
        await page.waitForTimeout(300);
        const s = await status(page);
        assert.equal(s.runs, 2);
        assert.equal(s.frames, 5 + 129);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
});

describe('pacing by the page clock', () => {
  // The display's refresh is played by a stand-in for requestAnimationFrame
  // at the given rate; the intro's rate must not follow it.
  const cases = [[60, 70], [120, 70], [144, 70], [60, 35]];
  for (const [refresh, fps] of cases) {
    test(`a ${refresh} Hz display shows ${fps} intro frames a second`, async () => {
      const page = await browser.newPage();
      try {
        await page.addInitScript((rate) => {
          window.requestAnimationFrame = (callback) => setTimeout(() => callback(performance.now()), 1000 / rate);
        }, refresh);
        await page.goto(`${url}?sound=0${fps === 70 ? '' : `&fps=${fps}`}`);
        await page.click('#start-button');
        await waitFor(page, (x) => x.frames >= 5, 'the fire');
        const first = await page.evaluate(() => [performance.now(), window.fireintro.frames]);
        await page.waitForTimeout(2000);
        const last = await page.evaluate(() => [performance.now(), window.fireintro.frames]);
        const rate = ((last[1] - first[1]) * 1000) / (last[0] - first[0]);
        assert.ok(Math.abs(rate - fps) <= fps * 0.05, `${rate.toFixed(1)} frames a second`);
      } finally {
        await page.close();
      }
    });
  }
});

describe('options that change the sound', () => {
  test('?volume=0 plays the song without a sound', async () => {
    const { page, errors } = await openPage('?volume=0');
    try {
      await page.click('#start-button');
      await waitFor(page, (x) => x.music === 'playing' && x.soundFrames > 48000, 'a second of the song');
      const s = await status(page);
      assert.ok(s.level < 1e-4, `level ${s.level}`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('?sound=0 runs the intro as on a PC without a sound card', async () => {
    const { page, errors } = await openPage('?sound=0&keys=30');
    try {
      await page.click('#start-button');
      const s = await waitFor(page, (x) => x.state === 'end', 'the end screen');
      assert.equal(s.sound, 'off');
      assert.equal(s.soundFrames, 0);
      assert.equal(s.frames, 30 + 129);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
