// The built site in a real browser: Debian's Chromium, headless, driven by
// playwright-core, serving the folder from 127.0.0.1 as a user's host would.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { serve } from '../tools/serve.mjs';
import { launchBrowser } from './browser.mjs';
import { frameHash, frameRgb, nativeRun } from './native.mjs';
import { readPng } from './png.mjs';
import { decodeWarnings, nativePicture, probe, psnrAt, sampledFrames, scaleNearest } from './video_quality.mjs';

const site = process.env.FIREINTRO_SITE;
const binary = process.env.FIREINTRO_BINARY;
const chromiumName = process.env.FIREINTRO_CHROMIUM || 'chromium';
const keyFrame = 260;

let server, url, browser, scratch, native;

before(async () => {
  native = nativeRun(binary, String(keyFrame));
  ({ server, url } = await serve(site));
  scratch = mkdtempSync(join(process.env.FIREINTRO_SCRATCH || tmpdir(), 'b-'));
  ({ browser } = await launchBrowser(scratch, { chromiumName, serviceWorkers: 'block' }));
});

after(async () => {
  await browser?.close();
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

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
    test(`${query}: one line naming ${name} and what is used instead, and the start stays`, async () => {
      const { page } = await openPage(query);
      try {
        await page.locator('#options-note').waitFor({ state: 'visible' });
        const line = await page.locator('#options-line').innerText();
        assert.ok(!line.includes('\n') && line.includes(name) && / used\b/.test(line), line);
        await page.locator('#start-button').waitFor({ state: 'visible' });
        assert.equal((await status(page)).state, 'ready');
        assert.equal(await page.locator('#plain-run').isVisible(), true);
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

  test('full screen by the F key and by the button keeps 4:3, and neither is a key', async () => {
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assertLetterboxed(await canvasBox(page));
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement === null);
    await page.mouse.move(10, 10);
    await page.click('#full');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assertLetterboxed(await canvasBox(page));
    await page.mouse.move(20, 20);
    await page.click('#full');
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
          window.fireintro.tap = (frame, core) => {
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

// ---- The manners a visitor expects.

// A copy of the site, changed by `change(dir)`, served on a port of its own.
async function serveCopy(change) {
  const dir = mkdtempSync(join(scratch, 's-'));
  cpSync(site, dir, { recursive: true });
  change(dir);
  const served = await serve(dir, 0, { prefix: '/sub/folder/' });
  return {
    url: served.url, dir,
    // Until resume, every request is cut off, as by a host that is gone.
    pause: () => served.down(true),
    resume: () => served.down(false),
    close() { served.server.closeAllConnections(); served.server.close(); rmSync(dir, { recursive: true, force: true }); },
  };
}

// The canvas's picture only once the run is over, with its end.
async function runToEnd(page, query = '?sound=0&keys=5') {
  await page.goto(url + query);
  await page.locator('#start-button').waitFor({ state: 'visible' });
  await page.click('#start-button');
  return waitFor(page, (x) => x.state === 'end', 'the end screen', 20000);
}

// The browser's signal for a hidden tab, given by the test (headless
// Chromium keeps every tab visible).
const hideTab = (page, hidden) => page.evaluate((value) => {
  window.testTabHidden = value;
  for (const [name, get] of [['hidden', () => window.testTabHidden],
    ['visibilityState', () => (window.testTabHidden ? 'hidden' : 'visible')]])
    Object.defineProperty(document, name, { configurable: true, get });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

const sampleRateOf = (page) => page.evaluate(async () => {
  const context = new AudioContext();
  const rate = context.sampleRate;
  await context.close();
  return rate;
});

describe('the end-screen offer from the keyboard', () => {
  for (const key of ['Enter', ' ']) {
    test(`${JSON.stringify(key)} on "Keep the end screen" keeps it`, async () => {
      const { page, errors } = await openPage();
      try {
        const first = await runToEnd(page);
        await page.keyboard.press('x');
        await page.locator('#again').waitFor({ state: 'visible' });
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'stay-button', 'Tab reaches it');
        await page.keyboard.press(key);
        await page.locator('#again').waitFor({ state: 'hidden' });
        await page.waitForTimeout(400);
        const s = await status(page);
        assert.equal(s.runs, first.runs, 'no new run');
        assert.equal(s.state, 'end');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
});

describe('keys and pointers', () => {
  test('F works by its place on the keyboard, on any layout, and is no key for the intro', async () => {
    const { page, errors } = await openPage('?sound=0');
    try {
      await page.click('#start-button');
      await waitFor(page, (x) => x.frames >= 10, 'the fire');
      const cdp = await browser.newCDPSession(page);
      // The key at F's place on a Russian layout.
      const key = { key: 'а', code: 'KeyF', text: 'а', unmodifiedText: 'а', windowsVirtualKeyCode: 70,
        nativeVirtualKeyCode: 70 };
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
      await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 3000 });
      await page.waitForTimeout(300);
      assert.equal((await status(page)).state, 'running', 'the fire still burns');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('a click reaches the intro with the next frame', async () => {
    const { page, errors } = await openPage('?sound=0');
    try {
      await page.click('#start-button');
      await waitFor(page, (x) => x.frames >= 30, 'the fire');
      await page.evaluate(() => window.addEventListener('pointerdown', () => {
        window.framesAtClick = window.fireintro.frames;
      }, true));
      await page.mouse.click(480, 360);
      const end = await waitFor(page, (x) => x.state === 'end', 'the end screen');
      const atClick = await page.evaluate(() => window.framesAtClick);
      const keyAfter = end.frames - 129;  // the zoom's frames follow the frame the key came after
      assert.ok(keyAfter - atClick <= 1, `clicked at frame ${atClick}, the key came after frame ${keyAfter}`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('picture and sound together', () => {
  test('when the browser sends no animation frames, the picture keeps to the song', async () => {
    const page = await browser.newPage();
    try {
      await page.addInitScript(() => {
        const request = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (callback) => (window.testNoFrames ? 1 : request(callback));
      });
      await page.goto(url);
      const rate = await sampleRateOf(page);
      await page.click('#start-button');
      await waitFor(page, (x) => x.frames >= 70 && x.soundFrames > 0, 'a second of the intro');
      await page.evaluate(() => { window.testNoFrames = true; });
      await page.waitForTimeout(300);
      const first = await status(page);
      await page.waitForTimeout(3000);
      const last = await status(page);
      const picture = (last.frames - first.frames) / 70, song = (last.soundFrames - first.soundFrames) / rate;
      assert.ok(song > 2.5, `the song plays on: ${song.toFixed(2)} s`);
      assert.ok(Math.abs(picture - song) < 0.25, `picture ${picture.toFixed(2)} s, song ${song.toFixed(2)} s`);
    } finally {
      await page.close();
    }
  });

  test('a tab hidden while the sound opens keeps both waiting, and they start together', async () => {
    const page = await browser.newPage();
    try {
      // The sound module comes late: the start waits for it.
      await page.route('**/audio/fireintro_sound.wasm', async (route) => {
        await new Promise((done) => setTimeout(done, 1500));
        await route.continue();
      });
      await page.goto(url);
      const rate = await sampleRateOf(page);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      await page.click('#start-button');
      await hideTab(page, true);
      await page.waitForTimeout(2500);
      const hidden = await status(page);
      await page.waitForTimeout(1000);
      const later = await status(page);
      assert.equal(later.frames, hidden.frames, 'no picture while hidden');
      assert.equal(later.soundFrames, hidden.soundFrames, 'no song while hidden');
      await hideTab(page, false);
      await waitFor(page, (x) => x.frames > later.frames + 70, 'a second of the intro');
      await page.waitForTimeout(1500);
      const shown = await status(page);
      const picture = (shown.frames - 1) / 70, song = shown.soundFrames / rate;
      assert.ok(Math.abs(picture - song) < 0.3, `picture ${picture.toFixed(2)} s, song ${song.toFixed(2)} s`);
    } finally {
      await page.close();
    }
  });

  test('the end screen stops the audio context and wakes the page only for the blink', async () => {
    const page = await browser.newPage();
    try {
      await page.addInitScript(() => {
        const request = window.requestAnimationFrame.bind(window);
        window.testFrameRequests = 0;
        window.requestAnimationFrame = (callback) => (++window.testFrameRequests, request(callback));
      });
      await runToEnd(page, '?keys=30');
      await waitFor(page, (x) => x.audio === 'suspended', 'the audio context stopped', 10000);
      const before = await page.evaluate(() => window.testFrameRequests);
      await page.waitForTimeout(2000);
      const requests = (await page.evaluate(() => window.testFrameRequests)) - before;
      assert.ok(requests <= 20, `${requests} animation frames asked for in 2 s of end screen`);
      // Watching again wakes the context: the song plays again.
      await page.keyboard.press('x');
      await page.click('#again-button');
      await waitFor(page, (x) => x.runs === 2 && x.music === 'playing' && x.level > 0.001 && x.audio === 'running',
        'the song again');
    } finally {
      await page.close();
    }
  });
});

describe('small and touch screens', () => {
  for (const size of [{ width: 667, height: 375 }, { width: 844, height: 390 }]) {
    test(`the start panel can be read whole at ${size.width}x${size.height}`, async () => {
      const page = await browser.newPage({ viewport: size });
      try {
        await page.setViewportSize(size);
        await page.goto(url);
        await page.locator('#start-button').waitFor({ state: 'visible' });
        const ends = await page.evaluate(async () => {
          const panel = document.getElementById('start');
          const card = panel.querySelector('.card');
          panel.scrollTop = 0;
          const top = card.getBoundingClientRect().top;
          panel.scrollTop = panel.scrollHeight;
          await new Promise(requestAnimationFrame);
          return { top, bottom: card.getBoundingClientRect().bottom, height: innerHeight };
        });
        assert.ok(ends.top >= 0, `the top of the panel: ${JSON.stringify(ends)}`);
        assert.ok(ends.bottom <= ends.height + 1, `the bottom of the panel: ${JSON.stringify(ends)}`);
      } finally {
        await page.close();
      }
    });
  }

  test('the full-screen button hides when the pointer rests, and names what it does', async () => {
    const { page } = await openPage('?sound=0');
    try {
      await page.click('#start-button');
      await page.mouse.move(100, 100);
      await page.locator('#full').waitFor({ state: 'visible' });
      assert.equal(await page.locator('#full').getAttribute('aria-pressed'), 'false');
      await page.locator('#full').waitFor({ state: 'hidden', timeout: 5000 });
      await page.mouse.move(150, 150);
      await page.locator('#full').waitFor({ state: 'visible' });
      await page.click('#full');
      await page.waitForFunction(() => document.fullscreenElement !== null);
      await page.mouse.move(160, 160);
      assert.equal(await page.locator('#full').innerText(), 'Leave full screen');
      assert.equal(await page.locator('#full').getAttribute('aria-pressed'), 'true');
      await page.waitForTimeout(3000);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('stage')).cursor), 'none',
        'the cursor hides in full screen');
    } finally {
      await page.close();
    }
  });

  test('without the Fullscreen API there is no full-screen button, nor a word of it', async () => {
    const page = await browser.newPage();
    try {
      await page.addInitScript(() => {
        Object.defineProperty(Document.prototype, 'fullscreenEnabled', { get: () => false });
        delete Element.prototype.requestFullscreen;
      });
      await page.goto(url + '?sound=0');
      await page.locator('#start-button').waitFor({ state: 'visible' });
      assert.doesNotMatch(await page.locator('#start').innerText(), /full screen/i);
      await page.click('#start-button');
      await page.mouse.move(100, 100);
      await page.waitForTimeout(200);
      assert.equal(await page.locator('#full').isVisible(), false);
    } finally {
      await page.close();
    }
  });

  test('a touch device is told of taps, not keys', async () => {
    const page = await browser.newPage();
    try {
      const cdp = await browser.newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'pointer', value: 'coarse' },
        { name: 'hover', value: 'none' }] });
      await page.goto(url);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      const text = await page.locator('#start').innerText();
      assert.match(text, /tap/i);
      assert.doesNotMatch(text, /\bkey\b|click|F:|Ctrl/);
    } finally {
      await page.close();
    }
  });
});

describe('failures speak', () => {
  const broken = (body, status = 200) => (route) => route.fulfill({ status, body, contentType: 'text/javascript' });
  const cases = [
    ['the page script missing', '**/fireintro.js', broken('not here', 404), /fireintro\.js/],
    ['a module broken', '**/sound.js', broken('export const = ;'), /sound\.js/],
    ['the core loader missing', '**/core.mjs', broken('not here', 404), /core\.mjs/],
    ['both cores missing', '**/core*.wasm', broken('not here', 404), /core\.wasm.*404/],
  ];
  for (const [what, pattern, handler, named] of cases) {
    test(`${what}: one line in our words`, async () => {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      try {
        await page.route(pattern, handler);
        await page.goto(url);
        await page.locator('#problem').waitFor({ state: 'visible', timeout: 5000 });
        const line = await page.locator('#problem').innerText();
        assert.ok(!line.includes('\n'), line);
        assert.match(line, /^fireintro could not start/);
        assert.match(line, named);
        assert.doesNotMatch(line, /Error|undefined|wasm-function|expected magic/);
        assert.equal(await page.locator('#start').isVisible(), false);
        assert.deepEqual(errors.filter((e) => !/SyntaxError/.test(e)), [], 'no failure left unhandled');
      } finally {
        await page.close();
      }
    });
  }

  test('a SIMD core that fails gives way to the portable one', async () => {
    const { page, errors } = await openPage();
    try {
      await page.route('**/core-simd.wasm', broken('not a module'));
      await page.goto(url + '?sound=0&keys=5');
      await page.click('#start-button');
      const s = await waitFor(page, (x) => x.state === 'end', 'the end screen');
      assert.equal(s.simd, false);
      assert.equal(s.frames, 5 + 129);
      assert.deepEqual(errors.filter((e) => !/portable core/.test(e)), []);
    } finally {
      await page.close();
    }
  });

  // The worklet's own fetch is not the page's to intercept: a copy of the
  // site without it is served instead.
  for (const [what, pattern, handler] of [
    ['a broken sound module', '**/fireintro_sound.wasm', broken('not a module')],
    ['a missing worklet', null, 'audio/worklet.js'],
  ]) {
    test(`${what}: the intro runs and one line says "no sound" and why`, async () => {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      let copy = null;
      try {
        if (pattern) {
          await page.route(pattern, handler);
          await page.goto(url);
        } else {
          copy = await serveCopy((dir) => rmSync(join(dir, handler)));
          await page.goto(copy.url);
        }
        await page.click('#start-button');
        await waitFor(page, (x) => x.frames >= 70, 'a second of the fire');
        await page.locator('#note').waitFor({ state: 'visible', timeout: 5000 });
        const line = await page.locator('#note').innerText();
        assert.match(line, /^No sound: .+/);
        assert.ok(!line.includes('\n') && line.length < 200, line);
        assert.match((await status(page)).sound, /^no sound/);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
        copy?.close();
      }
    });
  }

  test('a long bad value is cut in the message', async () => {
    const { page } = await openPage(`?fps=${'9'.repeat(3000)}`);
    try {
      await page.locator('#options-note').waitFor({ state: 'visible' });
      const line = await page.locator('#options-line').innerText();
      assert.match(line, /fps/);
      assert.ok(line.length < 200, `${line.length} characters`);
    } finally {
      await page.close();
    }
  });

  test('without JavaScript, a line says what the page needs', async () => {
    const page = await browser.newPage();
    try {
      const cdp = await browser.newCDPSession(page);
      await cdp.send('Emulation.setScriptExecutionDisabled', { value: true });
      await page.goto(url);
      assert.match(await page.locator('body').innerText(), /JavaScript/);
    } finally {
      await page.close();
    }
  });
});

describe('the page as code and for assistive technology', () => {
  test('what a SIMD browser loads to play, with sound, is at most 90 KB gzip-compressed', async () => {
    const page = await browser.newPage();
    try {
      const fetched = new Set();
      page.on('request', (request) => fetched.add(decodeURIComponent(new URL(request.url()).pathname)));
      await page.goto(url);
      await page.click('#start-button');
      await waitFor(page, (x) => x.music === 'playing' && x.level > 0.001 && x.simd, 'the song, on the SIMD core');
      let packed = 0;
      for (const path of fetched)
        packed += gzipSync(readFileSync(join(site, path.endsWith('/') ? `${path}index.html` : path)), { level: 9 }).length;
      const list = [...fetched].join(' ');
      assert.ok(packed <= 90 * 1024, `${(packed / 1024).toFixed(1)} KB: ${list}`);
      assert.ok(![...fetched].some((p) => /keep|video_worker|mediabunny|present|study|\/core\.wasm$/.test(p)), list);
    } finally {
      await page.close();
    }
  });

  test('no global but the one test hook', async () => {
    const page = await browser.newPage();
    try {
      await page.goto(`${url}no-such-page`);  // the same origin, with nothing of ours
      const blank = new Set(await page.evaluate(() => Object.keys(window)));
      await page.goto(url);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      const added = (await page.evaluate(() => Object.keys(window))).filter((name) => !blank.has(name));
      assert.deepEqual(added, ['fireintro']);
    } finally {
      await page.close();
    }
  });

  test('the canvas is an image whose label follows the run; the panels are dialogs', async () => {
    const { page } = await openPage('?sound=0&keys=5');
    try {
      await page.locator('#start-button').waitFor({ state: 'visible' });
      const canvasLabel = () => page.evaluate(() => document.getElementById('screen').getAttribute('aria-label'));
      assert.equal(await page.getAttribute('#screen', 'role'), 'img');
      const ready = await canvasLabel();
      for (const id of ['start', 'again', 'about']) {
        assert.equal(await page.getAttribute(`#${id}`, 'role'), 'dialog', id);
        const title = await page.getAttribute(`#${id}`, 'aria-labelledby');
        assert.ok(title && (await page.locator(`#${title}`).count()) === 1, `${id} is labelled`);
      }
      await page.click('#start-button');
      const running = await canvasLabel();
      await waitFor(page, (x) => x.state === 'end', 'the end screen');
      const end = await canvasLabel();
      assert.equal(new Set([ready, running, end]).size, 3, `${ready} / ${running} / ${end}`);
      assert.match(end, /end screen/i);
    } finally {
      await page.close();
    }
  });

  test('Tab goes round the open dialog\'s buttons in their order, and stays in it', async () => {
    const { page } = await openPage('?sound=0&keys=5');
    try {
      await runToEnd(page, '?sound=0&keys=5');
      await page.keyboard.press('x');
      await page.locator('#again').waitFor({ state: 'visible' });
      const order = ['again-button', 'stay-button', 'again-study-button', 'video-button', 'video-size', 'picture-button',
        'link-button', 'about-again'];
      const seen = [await page.evaluate(() => document.activeElement.id)];
      for (let i = 0; i < order.length; ++i) {
        await page.keyboard.press('Tab');
        seen.push(await page.evaluate(() => document.activeElement.id));
      }
      assert.deepEqual(seen, [...order, order[0]]);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), order.at(-1));
    } finally {
      await page.close();
    }
  });

  test('every text stands out from what is behind it by at least 4.5:1', async () => {
    const { page } = await openPage('?sound=0&keys=5');
    try {
      const check = () => page.evaluate(() => {
        const parse = (c) => (c.match(/[\d.]+/g) || []).map(Number);
        const luminance = ([r, g, b]) => {
          const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
          return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
        };
        const over = (top, alpha, bottom) => top.map((v, i) => v * alpha + bottom[i] * (1 - alpha));
        // What is behind an element: its ancestors' backgrounds over the black page.
        const background = (element) => {
          const layers = [];
          for (let e = element; e; e = e.parentElement) layers.push(e);
          let colour = [0, 0, 0];
          for (const e of layers.reverse()) {
            const [r, g, b, a = 1] = parse(getComputedStyle(e).backgroundColor);
            if (getComputedStyle(e).backgroundColor !== 'rgba(0, 0, 0, 0)') colour = over([r, g, b], a, colour);
          }
          return colour;
        };
        const low = [];
        for (const e of document.querySelectorAll('body *')) {
          if (!e.checkVisibility?.() || ![...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
          const style = getComputedStyle(e);
          let opacity = 1;
          for (let a = e; a; a = a.parentElement) opacity *= Number(getComputedStyle(a).opacity);
          const behind = background(e);
          const [r, g, b, a = 1] = parse(style.color);
          const text = over([r, g, b], a * opacity, behind);
          const [l1, l2] = [luminance(text), luminance(behind)].sort((x, y) => y - x);
          const ratio = (l1 + 0.05) / (l2 + 0.05);
          if (ratio < 4.5) low.push(`${e.id || e.className || e.tagName}: ${ratio.toFixed(2)}`);
        }
        return low;
      });
      await page.locator('#start-button').waitFor({ state: 'visible' });
      assert.deepEqual(await check(), [], 'the start panel');
      await page.click('#start-button');
      await page.mouse.move(100, 100);
      await page.waitForTimeout(100);
      assert.deepEqual(await check(), [], 'the controls over the picture');
      await waitFor(page, (x) => x.state === 'end', 'the end screen');
      await page.keyboard.press('x');
      await page.locator('#again').waitFor({ state: 'visible' });
      assert.deepEqual(await check(), [], 'the end-screen offer');
    } finally {
      await page.close();
    }
  });
});

// ---- Keep and share.

const rgbOf = (png) => {
  if (png.channels === 3) return png.pixels;
  const rgb = new Uint8Array(png.width * png.height * 3);
  for (let i = 0, j = 0; i < png.pixels.length; i += 4, j += 3) rgb.set(png.pixels.subarray(i, i + 3), j);
  return rgb;
};

// Every frame's hash into window.frameHashes, from the next run on.
const tapHashes = (page) => page.evaluate((hashSource) => {
  const hash = new Function(`return ${hashSource}`)();
  window.frameHashes = [];
  window.fireintro.tap = (frame, core) => {
    const indices = core.HEAPU8.subarray(core._web_frame_buffer(), core._web_frame_buffer() + 64000);
    const dac = core.HEAPU8.subarray(core._web_dac(), core._web_dac() + 768);
    window.frameHashes[frame - 1] = hash(indices, Uint8Array.from(dac, (v) => (v << 2) | (v >> 4)));
  };
}, frameHash.toString());

describe('keep and share', () => {
  test('Save picture of the end screen is the native end screen at 1440x1080', async () => {
    const { page, errors } = await openPage();
    try {
      await runToEnd(page, `?sound=0&unpaced&keys=${keyFrame}`);
      await page.keyboard.press('x');
      await page.locator('#again').waitFor({ state: 'visible' });
      const expected = sha(scaleNearest(native.endScreenRgb, 720, 400));
      // The cursor blinks: the picture is saved early in a phase without it
      // (16 display frames a phase; odd phases have no cursor).
      const seen = [];
      for (let tries = 0; tries < 6 && !seen.includes(expected); ++tries) {
        await page.waitForFunction(() => {
          const frame = window.fireintro.textFrame;
          return Math.floor(frame / 16) % 2 === 1 && frame % 16 < 6;
        }, null, { polling: 5 });
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#picture-button')]);
        assert.match(download.suggestedFilename(), /^fireintro-\d{8}-\d{6}\.png$/);
        const file = join(scratch, `picture-${tries}.png`);
        await download.saveAs(file);
        const png = readPng(file);
        assert.deepEqual([png.width, png.height], [1440, 1080]);
        seen.push(sha(rgbOf(png)));
      }
      assert.ok(seen.includes(expected), `${seen.length} pictures saved, none the native end screen`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('Copy link, then open it: the same run, frame for frame', async () => {
    await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
    const first = await openPage('?sound=0');
    const second = await browser.newPage();
    try {
      await first.page.locator('#start-button').waitFor({ state: 'visible' });
      await tapHashes(first.page);
      await first.page.click('#start-button');
      await waitFor(first.page, (x) => x.frames >= 100, 'the fire');
      await first.page.keyboard.press('Enter');
      const end = await waitFor(first.page, (x) => x.state === 'end', 'the end screen');
      const hashes = await first.page.evaluate(() => window.frameHashes);
      await first.page.keyboard.press('x');
      await first.page.click('#link-button');
      await first.page.locator('#again-note').filter({ hasText: 'clipboard' }).waitFor();
      const link = await first.page.evaluate(() => navigator.clipboard.readText());
      assert.equal(new URL(link).searchParams.get('keys'), String(end.frames - 129), link);
      assert.equal(new URL(link).searchParams.get('sound'), '0', link);
      await second.goto(link);
      await second.locator('#start-button').waitFor({ state: 'visible' });
      await tapHashes(second);
      await second.click('#start-button');
      await waitFor(second, (x) => x.state === 'end', 'the end screen');
      assert.deepEqual(await second.evaluate(() => window.frameHashes), hashes);
      assert.deepEqual(first.errors, []);
    } finally {
      await first.page.close();
      await second.close();
    }
  });

  test('M and the mute button silence the song and bring it back, and the slider sets its volume', async () => {
    const { page, errors } = await openPage();
    try {
      await page.click('#start-button');
      const loud = () => waitFor(page, (x) => x.music === 'playing' && x.level > 0.001, 'the song');
      const silent = () => waitFor(page, (x) => x.level < 1e-4, 'silence');
      await loud();
      await page.keyboard.press('m');
      assert.equal((await silent()).muted, true);
      await page.keyboard.press('m');
      await loud();
      await page.mouse.move(100, 100);
      await page.click('#mute');
      await silent();
      assert.equal(await page.getAttribute('#mute', 'aria-pressed'), 'true');
      await page.click('#mute');
      await loud();
      await page.locator('#volume').fill('0');
      await silent();
      await page.locator('#volume').fill('100');
      await loud();
      assert.equal((await status(page)).state, 'running', 'none of them was a key for the intro');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('About shows the credits during the run, and Escape closes it without ending the fire', async () => {
    const { page, errors } = await openPage('?sound=0');
    try {
      await page.click('#start-button');
      await page.mouse.move(100, 100);
      await page.click('#about-button');
      await page.locator('#about').waitFor({ state: 'visible' });
      const text = await page.locator('#about').innerText();
      assert.match(text, /GPL-3\.0-or-later/);
      assert.match(text, /DBOPL/);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'about-close');
      await page.keyboard.press('Escape');
      await page.locator('#about').waitFor({ state: 'hidden' });
      await page.waitForTimeout(300);
      assert.equal((await status(page)).state, 'running');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

// ---- The video.

const run = (command, args) => execFileSync(command, args, { maxBuffer: 1 << 30 });

// The left channel of any sound file, through ffmpeg, as 16-bit samples at 48 kHz.
function leftChannel(file) {
  const raw = run('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-af', 'pan=mono|c0=c0', '-ar', '48000', '-f', 's16le', '-']);
  return new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1);
}

// The browser's file dialog, as the visitor would answer it: a file of the
// page's own private storage (which takes writes as a chosen file does),
// `saved.mp4`.
const chooseFile = (page) => page.addInitScript(() => {
  window.showSaveFilePicker = async (options) => {
    window.pickerAsked = options;
    const folder = await navigator.storage.getDirectory();
    return folder.getFileHandle('saved.mp4', { create: true });
  };
});
// A browser without File System Access: the video is held in memory.
const noFileAccess = (page) => page.addInitScript(() => { window.showSaveFilePicker = undefined; });

// The chosen file's bytes (null when there is none), and the file removed.
async function chosenFile(page) {
  const data = await page.evaluate(async () => {
    const folder = await navigator.storage.getDirectory();
    const handle = await folder.getFileHandle('saved.mp4').catch(() => null);
    if (!handle) return null;
    const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
    await folder.removeEntry('saved.mp4');
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return data === null ? null : Buffer.from(data, 'base64');
}

// Each size's most bytes a second, picture and sound, set from the
// size-quality curve (web/bench/video_curve.txt): the run of ?keys=260 took
// 0.80 MB/s at 1440x1080 and 0.51 MB/s at 720x540 at the bitrates the page
// uses; the limits are what the next bitrate up the curve took.
const bytesPerSecondLimit = { '1440x1080': 0.9e6, '720x540': 0.61e6 };

describe('save video', () => {
  const cases = [
    { width: 1440, height: 1080, choice: '0', how: 'written to the file chosen', prepare: chooseFile },
    { width: 720, height: 540, choice: '1', how: 'held in memory and downloaded', prepare: noFileAccess },
  ];
  for (const { width, height, choice, how, prepare } of cases) {
    test(`Save video of a ?keys=${keyFrame} run at ${width}x${height}, ${how}: VP9 and Opus in MP4 on the 70 Hz ` +
      'grid, the native run\'s pictures and sound', { timeout: 300000 }, async () => {
      const { page, errors } = await openPage();
      try {
        await prepare(page);
        const fetched = [];
        page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
        await runToEnd(page, `?keys=${keyFrame}&unpaced`);
        assert.deepEqual(fetched.filter((p) => /keep|video_worker|mediabunny/.test(p)), [],
          'the saving code waits until it is used');
        await page.keyboard.press('x');
        await page.selectOption('#video-size', choice);
        assert.equal(await page.locator('#video-size option:checked').innerText(), `${width}×${height}`);
        const file = join(scratch, `run-${width}.mp4`);
        if (prepare === chooseFile) {
          await page.click('#video-button');
          await page.locator('#again-note').filter({ hasText: /^Saved to saved\.mp4/ }).waitFor({ timeout: 280000 });
          assert.match((await page.evaluate(() => window.pickerAsked)).suggestedName, /^fireintro-\d{8}-\d{6}\.mp4$/);
          writeFileSync(file, await chosenFile(page));
        } else {
          const [download] = await Promise.all([page.waitForEvent('download', { timeout: 280000 }),
            page.click('#video-button')]);
          assert.match(download.suggestedFilename(), /^fireintro-\d{8}-\d{6}\.mp4$/);
          await download.saveAs(file);
        }

        const info = probe(file);
        const video = info.streams.find((s) => s.codec_type === 'video');
        const audio = info.streams.find((s) => s.codec_type === 'audio');
        assert.equal(video.codec_name, 'vp9');
        assert.equal(audio?.codec_name, 'opus');
        assert.deepEqual([video.width, video.height], [width, height]);
        assert.equal(video.r_frame_rate, '70/1');
        // Frame n at n/70 s exactly: the track counts in 70ths of a second.
        assert.equal(video.time_base, '1/70');
        assert.equal(decodeWarnings(file), '', 'ffmpeg decodes it without a word');
        // The run's frames and three seconds of the end screen; the sound as
        // long, give or take the last of Opus's 20 ms packets.
        const frames = native.frames.length + 3 * 70;
        assert.equal(Number(video.nb_read_frames), frames, 'the frames');
        assert.equal(Number(video.duration_ts), frames, 'the video\'s length in 70ths');
        const times = String(run('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries', 'packet=pts',
          '-of', 'csv=p=0', file])).trim().split('\n').map(Number);
        assert.deepEqual(times, Array.from({ length: frames }, (_, n) => n), 'frame n at n/70 s');
        const length = Number(info.format.duration);
        assert.ok(Math.abs(length - frames / 70) <= 1 / 70 + 0.02, `${length} s for ${frames} frames`);
        const rate = Number(info.format.size) / length;
        assert.ok(rate <= bytesPerSecondLimit[`${width}x${height}`], `${(rate / 1e6).toFixed(2)} MB a second`);

        // Every 7th frame against the native ones scaled the same way, as
        // the curve was measured.
        const picks = sampledFrames(frames);
        const db = await psnrAt(file, picks, (n) => nativePicture(native, n, width, height), width, height);
        picks.forEach((n, i) => assert.ok(db[i] >= 35, `frame ${n + 1}: PSNR ${db[i].toFixed(1)} dB`));
        assert.ok(picks.length >= 80 && picks.at(-1) >= frames - 7, `${picks.length} frames measured`);

        // The sound against the native WAV of the same run, every half second.
        const wav = join(scratch, 'run.wav');
        run(binary, ['--headless', '--keys', String(keyFrame), '--wav', wav]);
        const ours = leftChannel(file), theirs = leftChannel(wav);
        const half = 24000, silent = 32768 / 1000;
        const rms = (s, from) => Math.sqrt(s.subarray(from, from + half).reduce((sum, v) => sum + v * v, 0) / half);
        let sounding = 0;
        for (let from = 0; from + half <= Math.min(ours.length, theirs.length); from += half) {
          const a = rms(theirs, from), b = rms(ours, from);
          if (a < silent && b < silent) continue;
          ++sounding;
          const level = 20 * Math.log10(Math.max(b, 1) / Math.max(a, 1));
          assert.ok(Math.abs(level) <= 1.5, `at ${from / 48000} s: ${level.toFixed(2)} dB (native RMS ${a.toFixed(0)}, ours ${b.toFixed(0)})`);
        }
        assert.ok(sounding >= 8, `${sounding} sounding half seconds`);
        assert.match(await page.locator('#again-note').innerText(), new RegExp(`${width}×${height}`));
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }

  // The dialog closed by the visitor, or refused to the page (as in another
  // site's frame): the first saves nothing, the second holds the video in memory.
  for (const { refusal, saved } of [{ refusal: 'AbortError', saved: false }, { refusal: 'SecurityError', saved: true }]) {
    test(`the file dialog ending in ${refusal}: ${saved ? 'the video is downloaded' : 'nothing is saved, and the offer says so'}`,
      async () => {
        const { page, errors } = await openPage();
        try {
          await page.addInitScript((name) => {
            window.showSaveFilePicker = async () => { throw new DOMException('No file', name); };
          }, refusal);
          const downloads = [];
          page.on('download', (download) => downloads.push(download));
          await runToEnd(page);
          await page.keyboard.press('x');
          await page.click('#video-button');
          await page.locator('#again-note').filter({ hasText: saved ? /^Saved: / : 'The video was not saved.' })
            .waitFor({ timeout: 60000 });
          assert.equal(await page.locator('#saving').isVisible(), false);
          assert.equal(await page.locator('#video-button').isDisabled(), false);
          assert.equal(downloads.length, saved ? 1 : 0);
          if (saved) assert.match(downloads[0].suggestedFilename(), /^fireintro-\d{8}-\d{6}\.mp4$/);
          assert.deepEqual(errors, []);
        } finally {
          await page.close();
        }
      });
  }

  test('without WebCodecs the Save video button says so', async () => {
    const page = await browser.newPage();
    try {
      await page.addInitScript(() => { delete window.VideoEncoder; delete window.AudioEncoder; });
      await runToEnd(page);
      await page.keyboard.press('x');
      await page.locator('#again').waitFor({ state: 'visible' });
      assert.match(await page.locator('#video-button').innerText(), /no WebCodecs/);
      assert.equal(await page.locator('#video-button').isDisabled(), true);
    } finally {
      await page.close();
    }
  });

  test('Cancel stops the saving: no download, the chosen file not half written, and the offer stays', async () => {
    const { page, errors } = await openPage();
    try {
      await chooseFile(page);
      const downloads = [];
      page.on('download', (download) => downloads.push(download));
      await runToEnd(page, '?keys=2000&unpaced&sound=0');
      await page.keyboard.press('x');
      await page.click('#video-button');
      // Far enough in that the muxer has handed the file many megabytes.
      await page.waitForFunction(() => Number(document.getElementById('progress').value) > 0.25, null,
        { timeout: 60000 });
      await page.click('#cancel-button');
      await page.locator('#saving').waitFor({ state: 'hidden' });
      await page.waitForTimeout(1000);
      assert.equal(downloads.length, 0);
      assert.equal((await chosenFile(page))?.length ?? 0, 0, 'what was written never reaches the file');
      assert.match(await page.locator('#again-note').innerText(), /not saved/);
      assert.equal(await page.locator('#again').isVisible(), true);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

// ---- Offline, installable, embeddable.

describe('offline, installable, embeddable', () => {
  let own = null;  // a browser of its own, with the service worker let in
  before(async () => { ({ browser: own } = await launchBrowser(scratch, { chromiumName })); });
  after(async () => own?.close());

  const playsWithSound = (page) => waitFor(page, (x) => x.frames >= 70 && x.music === 'playing' && x.level > 0.001,
    'the fire and the song');
  const kept = (page) => page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    return { active: Boolean(registration.active), caches: await caches.keys() };
  });

  test('after one visit the page plays with sound offline; a rebuilt site replaces the kept one on the next visit',
    { timeout: 120000 }, async () => {
      const copy = await serveCopy(() => {});
      const page = await own.newPage();
      try {
        // The copy is served from a sub-folder, as a user's host may.
        await page.goto(copy.url);
        await page.locator('#start-button').waitFor({ state: 'visible' });
        const first = await kept(page);
        assert.equal(first.active, true);
        assert.equal(first.caches.length, 1);

        // Offline: the browser's network off, and the server gone too.
        await own.setOffline(true);
        copy.pause();
        await page.reload();
        await page.locator('#start-button').waitFor({ state: 'visible' });
        await page.click('#start-button');
        await playsWithSound(page);

        // A new build: another title, and the service worker stamped anew.
        await own.setOffline(false);
        copy.resume();
        const index = join(copy.dir, 'index.html');
        writeFileSync(index, readFileSync(index, 'utf8').replace('<title>fireintro</title>', '<title>fireintro, rebuilt</title>'));
        const worker = join(copy.dir, 'sw.js');
        writeFileSync(worker, readFileSync(join(import.meta.dirname, '..', 'page', 'sw.js'), 'utf8'));
        execFileSync('node', [join(import.meta.dirname, '..', 'tools', 'stamp_site.mjs'), copy.dir]);
        await page.reload();
        assert.equal(await page.title(), 'fireintro, rebuilt');
        // The visit finds the new service worker, which keeps the new build
        // in place of the old.
        // (A poll of its own: waitForFunction takes the promise of an async
        // test for a true answer.)
        for (const started = Date.now(); ;) {
          const names = await page.evaluate(() => caches.keys());
          if (names.length === 1 && names[0] !== first.caches[0]) break;
          assert.ok(Date.now() - started < 20000, `the new build kept: ${names}`);
          await page.waitForTimeout(50);
        }
        await own.setOffline(true);
        copy.pause();
        await page.reload();
        assert.equal(await page.title(), 'fireintro, rebuilt', 'offline, the new build');
      } finally {
        await own.setOffline(false);
        await page.close();
        copy.close();
      }
    });

  test('the manifest has no installability errors', async () => {
    const page = await own.newPage();
    try {
      await page.goto(url);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      await page.evaluate(() => navigator.serviceWorker.ready);
      const cdp = await own.newCDPSession(page);
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
      const { url: manifestUrl, errors } = await cdp.send('Page.getAppManifest');
      assert.match(manifestUrl, /manifest\.webmanifest$/);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('?embed in another site\'s frame shows the start button alone over the picture, and plays', async () => {
    const dir = mkdtempSync(join(scratch, 'e-'));
    writeFileSync(join(dir, 'index.html'), `<!doctype html><title>another site</title>
      <iframe src="${url}?embed" width="640" height="480" allow="autoplay; fullscreen"></iframe>`);
    const other = await serve(dir);
    const page = await browser.newPage();
    try {
      await page.goto(other.url);
      const frame = page.frameLocator('iframe');
      await frame.locator('#start-button').waitFor({ state: 'visible' });
      const shown = await frame.locator('#start').evaluate((panel) => [...panel.querySelectorAll('*')]
        .filter((e) => e.checkVisibility() && ![...e.children].some((c) => c.checkVisibility())).map((e) => e.id || e.tagName));
      assert.deepEqual(shown, ['start-button']);
      await frame.locator('#start-button').click();
      const inner = page.frames().find((f) => f.url().startsWith(url));
      for (const started = Date.now(); ;) {
        const s = await inner.evaluate(() => ({ ...window.fireintro }));
        if (s.frames >= 70 && s.music === 'playing' && s.level > 0.001) break;
        assert.ok(Date.now() - started < 15000, `plays in the frame: ${JSON.stringify(s)}`);
        await page.waitForTimeout(50);
      }
      await page.mouse.move(300, 300);
      assert.equal(await frame.locator('#mute').isVisible(), true, 'the sound\'s controls stay');
      assert.equal(await frame.locator('#volume').isVisible(), true, 'the sound\'s controls stay');
      assert.equal(await frame.locator('#picture').isVisible(), false, 'no saving over another site\'s page');
      assert.equal(await frame.locator('#full').isVisible(), true, 'full screen allowed');
    } finally {
      await page.close();
      other.server.close();
    }
  });

  test('behind the start panel, a still of the fire drawn by the core: the native frame 56', async () => {
    const { page } = await openPage('?sound=0');
    try {
      await page.locator('#start-button').waitFor({ state: 'visible' });
      const picture = await canvasPicture(page);
      assert.equal(sha(picture.rgb), sha(frameRgb(native.frames[55])));
    } finally {
      await page.close();
    }
  });
});
