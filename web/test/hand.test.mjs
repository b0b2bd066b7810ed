// The page in the hand: a phone's touch screen, a keyboard alone, the
// visitor's pause, the links it gives and the lines it shows for a bad
// address, in Debian's Chromium.
//   FIREINTRO_SITE=build-web/site node --test web/test/hand.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { serve } from '../tools/serve.mjs';
import { closeSite, launchBrowser, openSite } from './browser.mjs';
import { median, offsets, watchAudio } from './clock_probe.mjs';

const site = process.env.FIREINTRO_SITE;
const zoomFrames = 129;  // from the frame a key came after to the end screen
let server, url, browser, scratch;

before(async () => {
  ({ server, url, browser, scratch } = await openSite(site, 'h-'));
});

after(() => closeSite({ server, browser, scratch }));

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

async function openPage(query = '', viewport = null) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(url + query);
  await page.locator('#start-button').waitFor({ state: 'visible' });
  return { page, errors };
}

// A phone: touch events and a coarse pointer without hover.
async function asPhone(page) {
  const cdp = await browser.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'pointer', value: 'coarse' },
    { name: 'hover', value: 'none' }] });
  return {
    async tap(x, y) {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    },
  };
}

// The boxes of the strip's controls that show.
const controlBoxes = (page) => page.evaluate(() => [...document.querySelectorAll('#controls button, #controls input, #controls select')]
  .filter((e) => e.checkVisibility({ visibilityProperty: true }))
  .map((e) => ({ id: e.id, ...e.getBoundingClientRect().toJSON() })));

describe('on a phone', () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 844, height: 390 }]) {
    test(`at ${viewport.width}x${viewport.height} a tap shows the controls, whole and a finger wide, and is no key`,
      async () => {
        const page = await browser.newPage();
        try {
          await page.setViewportSize(viewport);
          const phone = await asPhone(page);
          await page.goto(`${url}?sound=0`);
          await page.locator('#start-button').waitFor({ state: 'visible' });
          await phone.tap(viewport.width / 2, viewport.height / 2);
          await waitFor(page, (x) => x.state === 'running' && x.frames >= 10, 'the fire');
          // The controls hide when left alone; a tap brings them back.
          await page.locator('#controls').waitFor({ state: 'hidden', timeout: 6000 }).catch(() => {});
          await page.waitForFunction(() => document.body.classList.contains('idle'), null, { timeout: 6000 });
          for (let i = 0; i < 3; ++i) await phone.tap(viewport.width / 2, viewport.height / 3);
          await page.waitForFunction(() => !document.body.classList.contains('idle'));
          const boxes = await controlBoxes(page);
          assert.deepEqual(boxes.map((b) => b.id).sort(), ['about-button', 'full', 'key', 'look-choice', 'mute', 'pause',
            'picture', 'scale-choice', 'volume'].sort());
          for (const box of boxes) {
            assert.ok(box.width >= 44 && box.height >= 44, `${box.id} is ${box.width}x${box.height}`);
            assert.ok(box.left >= 0 && box.top >= 0 && box.right <= viewport.width && box.bottom <= viewport.height,
              `${box.id} inside the screen: ${JSON.stringify(box)}`);
          }
          await page.waitForTimeout(300);
          const s = await status(page);
          assert.equal(s.state, 'running', 'the fire still burns');
          assert.deepEqual(s.keyFrames, [], 'no key reached the intro');
        } finally {
          await page.close();
        }
      });
  }

  test('the strip\'s "End the fire" is the intro\'s key, at the next frame', async () => {
    const page = await browser.newPage();
    try {
      await page.setViewportSize({ width: 390, height: 844 });
      const phone = await asPhone(page);
      await page.goto(`${url}?sound=0`);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      assert.match(await page.locator('#start').innerText(), /End the fire/);
      await page.click('#start-button');
      await waitFor(page, (x) => x.frames >= 30, 'the fire');
      await phone.tap(195, 300);
      const key = page.locator('#key');
      assert.equal(await key.innerText(), 'End the fire');
      const box = await key.boundingBox();
      await page.evaluate(() => document.getElementById('key').addEventListener('click', () => {
        window.framesAtTap = window.fireintro.frames;
      }, { capture: true }));
      await phone.tap(box.x + box.width / 2, box.y + box.height / 2);
      const end = await waitFor(page, (x) => x.state === 'end', 'the end screen');
      const atTap = await page.evaluate(() => window.framesAtTap);
      assert.equal(end.keyFrames.length, 1);
      assert.ok(end.keyFrames[0] - atTap <= 1, `tapped at frame ${atTap}, the key came after ${end.keyFrames[0]}`);
      assert.equal(end.frames, end.keyFrames[0] + zoomFrames);
    } finally {
      await page.close();
    }
  });
});

describe('with a keyboard alone', () => {
  test('Tab and Shift+Tab go through the controls in their order, never to the intro; Esc goes back to the picture',
    async () => {
      const { page, errors } = await openPage('?sound=0');
      try {
        await page.keyboard.press('Enter');
        await waitFor(page, (x) => x.frames >= 10, 'the fire');
        const order = ['pause', 'mute', 'volume', 'look-choice', 'scale-choice', 'picture', 'about-button', 'full'];
        const focused = () => page.evaluate(() => document.activeElement?.id ?? '');
        const seen = [];
        for (let i = 0; i < order.length + 1; ++i) {
          await page.keyboard.press('Tab');
          seen.push(await focused());
        }
        assert.deepEqual(seen, [...order, order[0]]);
        await page.keyboard.press('Shift+Tab');
        assert.equal(await focused(), order.at(-1));
        await page.keyboard.press('Escape');
        assert.equal(await focused(), 'stage');
        await page.waitForTimeout(200);
        const s = await status(page);
        assert.equal(s.state, 'running');
        assert.deepEqual(s.keyFrames, [], 'no key reached the intro');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

  test('Enter on the mute control mutes, the arrows set the volume, and a key after them still ends the fire',
    async () => {
      const { page } = await openPage('?sound=0');
      try {
        await page.keyboard.press('Enter');
        await waitFor(page, (x) => x.frames >= 10, 'the fire');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        assert.equal((await status(page)).muted, true);
        assert.equal(await page.locator('#mute').innerText(), 'Unmute');
        await page.keyboard.press(' ');
        assert.equal((await status(page)).muted, false, 'Space works it too');
        await page.keyboard.press('Tab');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
        assert.equal((await status(page)).volume, 98);
        assert.deepEqual((await status(page)).keyFrames, []);
        await page.keyboard.press('Escape');
        await page.keyboard.press('x');
        const end = await waitFor(page, (x) => x.state === 'end', 'the end screen');
        assert.equal(end.keyFrames.length, 1);
      } finally {
        await page.close();
      }
    });

  test('About lists the keys', async () => {
    const { page } = await openPage('?sound=0');
    try {
      await page.keyboard.press('Enter');
      await waitFor(page, (x) => x.frames >= 5, 'the fire');
      await page.mouse.move(100, 100);
      await page.click('#about-button');
      const text = await page.locator('#about').innerText();
      for (const key of ['Tab', 'Shift+Tab', 'Enter', 'Space', 'Esc', 'P', 'M']) assert.match(text, new RegExp(`\\b${key.replace('+', '\\+')}\\b`));
    } finally {
      await page.close();
    }
  });
});

describe('pause', () => {
  test('P and the control stop picture and song together, and they go on from the same place', async () => {
    const { page, errors } = await openPage();
    try {
      await page.keyboard.press('Enter');
      await waitFor(page, (x) => x.frames >= 70 && x.music === 'playing' && x.soundFrames > 0, 'the fire and the song');
      await page.keyboard.press('p');
      const held = await waitFor(page, (x) => x.paused && x.userPaused, 'the pause');
      await page.waitForTimeout(300);
      const still = await status(page);
      await page.waitForTimeout(700);
      const later = await status(page);
      assert.equal(later.frames, still.frames, 'the picture stands');
      assert.equal(later.soundFrames, still.soundFrames, 'the song stands');
      assert.ok(still.frames - held.frames <= 1);
      assert.deepEqual(later.keyFrames, [], 'P is no key for the intro');
      assert.equal(await page.locator('#pause').getAttribute('aria-pressed'), 'true');
      await page.mouse.move(100, 100);
      await page.click('#pause');
      const going = await waitFor(page, (x) => !x.paused && x.frames >= still.frames + 35, 'half a second more');
      // The picture goes on from the frame it stood at: about 70 frames a
      // second from the press, with no jump for the time it stood.
      assert.ok(going.frames - still.frames < 70, `${going.frames - still.frames} frames at once`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('links and lines', () => {
  test('Copy link in another page\'s view gives the full page\'s link, commas plain', async () => {
    await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
    const { page } = await openPage('?embed&sound=0&keys=40,40');
    try {
      await page.click('#start-button');
      await waitFor(page, (x) => x.state === 'end', 'the end screen');
      await page.keyboard.press('x');
      await page.click('#link-button');
      await page.locator('#again-note').filter({ hasText: 'clipboard' }).waitFor();
      const link = await page.evaluate(() => navigator.clipboard.readText());
      assert.equal(link, `${url}?sound=0&keys=40,40`);
    } finally {
      await page.close();
    }
  });

  for (const [query, named] of [['?KEYS=300', /"KEYS" is written keys: ignored/], ['?bogus=1', /"bogus" is not an option/],
    ['?fps=0', /fps: "0" .*70 used instead/]]) {
    test(`${query}: one line naming it and what is used, and a button that plays the plain run`, async () => {
      const { page } = await openPage(query);
      try {
        await page.locator('#options-note').waitFor({ state: 'visible' });
        const line = await page.locator('#options-line').innerText();
        assert.match(line, named);
        assert.ok(!line.includes('\n'), line);
        await page.click('#plain-run');
        await page.waitForURL(url);
        await page.locator('#start-button').waitFor({ state: 'visible' });
        assert.equal(await page.locator('#options-note').isVisible(), false);
        await page.click('#start-button');
        await waitFor(page, (x) => x.state === 'running' && x.frames > 5, 'the plain run');
      } finally {
        await page.close();
      }
    });
  }

  test('a missing module is named by its own name', async () => {
    const page = await browser.newPage();
    try {
      await page.route('**/machine.js', (route) => route.fulfill({ status: 404, body: 'not here' }));
      await page.goto(url);
      await page.locator('#problem').filter({ hasText: 'machine.js' }).waitFor({ timeout: 5000 });
      assert.match(await page.locator('#problem').innerText(), /^fireintro could not start: machine\.js is missing/);
    } finally {
      await page.close();
    }
  });
});

describe('in another site\'s frame', () => {
  test('the embedding page plays, pauses, mutes and presses the key by message, and hears each phase and the end',
    async () => {
      const dir = mkdtempSync(join(scratch, 'e-'));
      // Another origin: the same loopback address on another port.
      writeFileSync(join(dir, 'index.html'), `<!doctype html><title>another site</title>
        <iframe src="${url}?embed&sound=0" width="640" height="480" allow="autoplay; fullscreen"></iframe>
        <script>
          window.heard = [];
          addEventListener('message', (event) => { if (event.data && event.data.fireintro) heard.push(event.data); });
          window.tell = (message) => document.querySelector('iframe').contentWindow.postMessage(message, '*');
        </script>`);
      const other = await serve(dir);
      const page = await browser.newPage();
      const heard = (what) => page.waitForFunction((w) => window.heard.some((m) => m.fireintro === w.fireintro &&
        (w.phase === undefined || m.phase === w.phase)), what, { timeout: 15000 });
      try {
        assert.notEqual(new URL(other.url).origin, new URL(url).origin);
        await page.goto(other.url);
        await heard({ fireintro: 'phase', phase: 'ready' });
        const inner = page.frames().find((f) => f.url().startsWith(url));
        await page.evaluate(() => window.tell({ fireintro: 'play' }));
        await heard({ fireintro: 'phase', phase: 'fire' });
        await page.evaluate(() => window.tell({ fireintro: 'pause' }));
        await inner.waitForFunction(() => window.fireintro.userPaused);
        const still = await inner.evaluate(() => window.fireintro.frames);
        await page.waitForTimeout(300);
        assert.equal(await inner.evaluate(() => window.fireintro.frames), still, 'paused');
        await page.evaluate(() => window.tell({ fireintro: 'mute', value: true }));
        await page.evaluate(() => window.tell({ fireintro: 'volume', value: 30 }));
        await inner.waitForFunction(() => window.fireintro.muted && window.fireintro.volume === 30);
        await page.evaluate(() => window.tell({ fireintro: 'play' }));
        await page.evaluate(() => window.tell({ fireintro: 'key' }));
        await heard({ fireintro: 'phase', phase: 'zoom' });
        await heard({ fireintro: 'end' });
        const end = await page.evaluate(() => window.heard.find((m) => m.fireintro === 'end'));
        assert.equal(end.keys.length, 1);
        assert.equal(end.frames, end.keys[0] + zoomFrames);
      } finally {
        await page.close();
        other.server.close();
      }
    });
});

describe('one clock for picture and sound', () => {
  test('within 15 ms after a 500 ms stall of the page and after 20 hidden and shown tabs', async () => {
    const page = await browser.newPage();
    try {
      await page.addInitScript(watchAudio);
      await page.goto(url);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      await page.click('#start-button');
      await waitFor(page, (x) => x.frames >= 70 && x.clock === 'sound', 'the fire on the song\'s clock');
      const before = median(await offsets(page, 15));
      assert.ok(Math.abs(before) <= 15, `before: ${before.toFixed(1)} ms`);

      await page.evaluate(() => { for (const t = performance.now(); performance.now() - t < 500;); });
      await page.waitForTimeout(300);
      const stalled = median(await offsets(page, 15));
      assert.ok(Math.abs(stalled) <= 15, `after the stall: ${stalled.toFixed(1)} ms`);

      const setHidden = (hidden) => page.evaluate((value) => {
        for (const [name, get] of [['hidden', () => value], ['visibilityState', () => (value ? 'hidden' : 'visible')]])
          Object.defineProperty(document, name, { configurable: true, get });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      for (let i = 0; i < 20; ++i) {
        await setHidden(true);
        await page.waitForTimeout(150);
        await setHidden(false);
        await page.waitForTimeout(150);
      }
      await waitFor(page, (x) => !x.paused && x.clock === 'sound', 'the song\'s clock again');
      await page.waitForTimeout(300);
      const cycled = median(await offsets(page, 15));
      assert.ok(Math.abs(cycled) <= 15, `after 20 hide/show cycles: ${cycled.toFixed(1)} ms`);
      assert.equal((await status(page)).state, 'running');
    } finally {
      await page.close();
    }
  });
});

describe('the kept site on a plain static host', () => {
  // A browser of its own with the service worker let in, and a copy of the
  // site served with no cache headers, its files dated a month back.
  let own = null, copy = null, served = null;
  before(async () => {
    ({ browser: own } = await launchBrowser(scratch,
      { chromiumName: process.env.FIREINTRO_CHROMIUM || 'chromium' }));
    copy = mkdtempSync(join(scratch, 's-'));
    cpSync(site, copy, { recursive: true });
    const past = new Date(Date.now() - 30 * 86400e3);
    for (const name of readdirSync(copy, { recursive: true })) utimesSync(join(copy, name), past, past);
    served = await serve(copy, 0, { plainHost: true });
  });
  after(async () => {
    await own?.close();
    served?.server.closeAllConnections();
    served?.server.close();
  });

  const keptBuild = (page) => page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    return caches.keys();
  });
  // The worker in service for this page, its build kept whole.
  async function inService(page) {
    for (const started = Date.now(); ;) {
      const state = await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        return { active: registration?.active?.state, busy: Boolean(registration?.installing || registration?.waiting),
          caches: (await caches.keys()).length };
      });
      if (state.active === 'activated' && !state.busy && state.caches === 1) return;
      assert.ok(Date.now() - started < 20000, `the worker in service: ${JSON.stringify(state)}`);
      await page.waitForTimeout(50);
    }
  }

  test('the first visit fetches each file once and not the portable core; offline, the picture saves', async () => {
    const page = await own.newPage();
    try {
      await page.goto(served.url);
      await page.locator('#start-button').waitFor({ state: 'visible' });
      await inService(page);
      const twice = [...served.requests].filter(([, count]) => count > 1);
      assert.deepEqual(twice, [], 'fetched twice');
      assert.equal(served.requests.has('/core.wasm'), false, 'the portable core, on a SIMD browser');
      assert.equal(served.requests.has('/keep.js'), true, `the saving code is kept: ${[...served.requests.keys()]}`);

      await own.setOffline(true);
      served.down(true);
      await page.reload();
      await page.locator('#start-button').waitFor({ state: 'visible' });
      await page.click('#start-button');
      await waitFor(page, (x) => x.frames >= 20, 'the fire, offline');
      await page.keyboard.press('Enter');
      await waitFor(page, (x) => x.state === 'end', 'the end screen, offline');
      await page.keyboard.press('x');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#picture-button')]);
      assert.match(download.suggestedFilename(), /^fireintro-\d{8}-\d{6}\.png$/);
    } finally {
      await own.setOffline(false);
      served.down(false);
      await page.close();
    }
  });

  test('after a rebuild a new visit has every file of the new build, and the page left open offers the reload',
    async () => {
      const old = await own.newPage();
      const fresh = await own.newPage();
      try {
        await old.goto(served.url);
        await old.locator('#start-button').waitFor({ state: 'visible' });
        const before = await keptBuild(old);
        // A rebuild: one module changed, the site stamped anew.
        const ui = join(copy, 'ui.js');
        writeFileSync(ui, `${readFileSync(ui, 'utf8')}\nglobalThis.testRebuilt = true;\n`);
        writeFileSync(join(copy, 'sw.js'), readFileSync(join(import.meta.dirname, '..', 'page', 'sw.js'), 'utf8'));
        const index = join(copy, 'index.html');
        writeFileSync(index, readFileSync(index, 'utf8'));
        execFileSync('node', [join(import.meta.dirname, '..', 'tools', 'stamp_site.mjs'), copy]);
        await fresh.goto(served.url);
        await fresh.locator('#start-button').waitFor({ state: 'visible' });
        assert.equal(await fresh.evaluate(() => globalThis.testRebuilt), true, 'the new module');
        const build = readFileSync(index, 'utf8').match(/fireintro-build" content="([^"]+)"/)[1];
        assert.equal(await fresh.evaluate(() => document.querySelector('meta[name="fireintro-build"]').content), build);
        await old.locator('#update').filter({ hasText: 'A new version is ready' }).waitFor({ timeout: 20000 });
        assert.equal(await fresh.locator('#update').isVisible(), false, 'the new page is the new build');
        const after = await keptBuild(fresh);
        assert.equal(after.length, 1);
        assert.notEqual(after[0], before[0], 'the new build kept in place of the old');
        await Promise.all([old.waitForEvent('load'), old.click('#update-button')]);
        assert.equal(await old.evaluate(() => globalThis.testRebuilt), true, 'reloaded: the new build');
      } finally {
        await old.close();
        await fresh.close();
      }
    });
});

describe('saving a video', () => {
  test('while it is saved: the other runs wait and say why, the progress reads percent and time left, ' +
    'and closing the tab asks first', async () => {
    const { page } = await openPage('?keys=2000&unpaced&sound=0');
    try {
      // Held in memory: headless Chromium's file dialog closes at once.
      await page.evaluate(() => { window.showSaveFilePicker = undefined; });
      await page.click('#start-button');
      await waitFor(page, (x) => x.state === 'end', 'the end screen', 30000);
      await page.keyboard.press('x');
      await page.click('#video-button');
      await page.locator('#progress-text').filter({ hasText: /^\d+%, about \d+ (s|min) left$/ }).waitFor({ timeout: 20000 });
      for (const id of ['again-button', 'again-study-button', 'video-button', 'video-size']) {
        assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
        assert.match(await page.locator(`#${id}`).getAttribute('title'), /video is being saved/, id);
      }
      const asks = () => page.evaluate(() => {
        const event = new Event('beforeunload', { cancelable: true });
        dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(await asks(), true, 'closing asks while saving');
      await page.click('#cancel-button');
      await page.locator('#saving').waitFor({ state: 'hidden' });
      assert.equal(await asks(), false, 'and not once it is over');
      assert.equal(await page.locator('#again-button').isDisabled(), false);
    } finally {
      await page.close();
    }
  });
});

describe('loading', () => {
  test('the page alone shows the title and what it is, then the core\'s bytes as they come', async () => {
    const page = await browser.newPage();
    try {
      // The core held back: the page as the HTML alone draws it.
      let release = null;
      const held = new Promise((resolve) => { release = resolve; });
      await page.route('**/core-simd.wasm', async (route) => { await held; await route.continue(); });
      await page.goto(url);
      const card = page.locator('#loading');
      await card.waitFor({ state: 'visible' });
      assert.match(await card.innerText(), /fireintro[\s\S]*classic PC intro/);
      release();
      await page.locator('#start-button').waitFor({ state: 'visible' });
      assert.equal(await card.isVisible(), false);
      const { loadedBytes } = await status(page);
      const { size } = await import('node:fs').then((fs) => fs.statSync(join(site, 'core-simd.wasm')));
      assert.equal(loadedBytes, size, 'every byte of the core counted');
      assert.match(await page.locator('#load-text').innerText(), /^\d+ of \d+ KB$/);
    } finally {
      await page.close();
    }
  });
});
