// What a visitor meets before the intro starts: the HTML's own title and
// poster on a slow link, the still start panel with reduced motion, and the
// pictures an installing browser shows; held against the native build's
// frames, in Debian's Chromium.
//   FIREINTRO_SITE=build-web/site FIREINTRO_BINARY=build/main/fireintro node --test web/test/loading.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeSite, openOnSlowLink, openSite } from './browser.mjs';
import { frameRgb, nativeRun } from './native.mjs';
import { readPng } from './png.mjs';

const site = process.env.FIREINTRO_SITE;
const keyFrame = 156;   // late enough for the second message, then its zoom
let server, url, browser, scratch, native;

before(async () => {
  native = nativeRun(process.env.FIREINTRO_BINARY, String(keyFrame));
  ({ server, url, browser, scratch } = await openSite(site, 'l-'));
});

after(() => closeSite({ server, browser, scratch }));

// A PNG's picture as RGB bytes, from its bytes.
function pngRgb(bytes, name) {
  const file = join(scratch, name);
  writeFileSync(file, bytes);
  const png = readPng(file);
  return { width: png.width, height: png.height, rgb: Buffer.from(frameRgb({ indices: png.pixels, palette: png.palette })) };
}

// A native frame scaled by whole source pixels to width x height, as a
// screen shows it nearest neighbour: out (x, y) is frame (x * 320 / width,
// y * 200 / height), rounded down.
function scaledRgb(frame, width, height) {
  const rgb = frameRgb(frame);
  const out = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const from = (Math.floor((y * 200) / height) * 320 + Math.floor((x * 320) / width)) * 3;
      out.set(rgb.subarray(from, from + 3), (y * width + x) * 3);
    }
  return out;
}

const posterOf = (html) => Buffer.from(html.match(/<img id="poster" src="data:image\/png;base64,([^"]+)"/)[1], 'base64');

describe('before the intro', () => {
  test('the HTML holds its poster, the native frame 56 at half size, in at most 10 KB', () => {
    const poster = posterOf(readFileSync(join(site, 'index.html'), 'utf8'));
    assert.ok(poster.length <= 10 * 1024, `${poster.length} bytes`);
    const picture = pngRgb(poster, 'poster.png');
    assert.deepEqual([picture.width, picture.height], [160, 100]);
    // Each pixel the fire's colour of the rounded mean heat of the 2 x 2
    // screen pixels it covers.
    const { indices, palette } = native.frames[55];
    const half = new Uint8Array(160 * 100);
    for (let y = 0; y < 100; ++y)
      for (let x = 0; x < 160; ++x) {
        const heats = [0, 1, 320, 321].map((d) => indices[2 * y * 320 + 2 * x + d]);
        half[y * 160 + x] = Math.round(heats.reduce((sum, h) => sum + h) / 4);
      }
    assert.ok(picture.rgb.equals(frameRgb({ indices: half, palette })), 'the poster is frame 56');
  });

  test('at 400 kbit/s and 400 ms latency the title and the poster show within 1 s, with the progress bar',
    async () => {
      const { page, painted } = await openOnSlowLink(browser, url);
      try {
        await page.locator('#load-progress').waitFor({ state: 'visible', timeout: 1000 });
        console.log(`title painted at ${painted.title.toFixed(0)} ms, poster at ${painted.poster.toFixed(0)} ms`);
        assert.ok(painted.title <= 1000, `the title at ${painted.title} ms`);
        assert.ok(painted.poster <= 1000, `the poster at ${painted.poster} ms`);
        const shown = await page.evaluate(() => {
          const poster = document.getElementById('poster');
          const box = poster.getBoundingClientRect();
          return { complete: poster.complete, width: poster.naturalWidth, visible: poster.checkVisibility(), box: box.width };
        });
        assert.deepEqual([shown.complete, shown.width, shown.visible], [true, 160, true]);
        assert.ok(shown.box >= 320, `the poster fills the screen's box: ${shown.box} px wide`);
        assert.match(await page.locator('#loading').innerText(), /fireintro[\s\S]*classic PC intro/);
      } finally {
        await page.close();
      }
    });

  // Nothing runs behind the start panel: the still stays still with or
  // without reduced motion, and the intro waits for the button.
  for (const reducedMotion of ['reduce', 'no-preference']) {
    test(`prefers-reduced-motion: ${reducedMotion}: the poster and a start button, nothing moving until it is pressed`,
      async () => {
        const page = await browser.newPage();
        try {
          await page.emulateMedia({ reducedMotion });
          assert.equal(await page.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches),
            reducedMotion === 'reduce');
          await page.goto(`${url}?sound=0`);
          await page.locator('#start-button').waitFor({ state: 'visible' });
          const picture = () => page.evaluate(() => {
            const canvas = document.getElementById('screen');
            return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
              .filter((_, i) => i % 4 !== 3));
          });
          const first = await picture();
          assert.ok(Buffer.from(first).equals(frameRgb(native.frames[55])), 'the still is frame 56');
          await page.waitForTimeout(1000);
          assert.deepEqual(await picture(), first, 'the still stays still');
          const s = await page.evaluate(() => ({ ...window.fireintro }));
          assert.deepEqual([s.state, s.frames], ['ready', 0]);
          assert.equal(await page.evaluate(() => document.activeElement.id), 'start-button');
          await page.click('#start-button');
          await page.waitForFunction(() => window.fireintro.frames >= 2);
        } finally {
          await page.close();
        }
      });
  }

  test('the manifest names its id, the Study shortcut and screenshots of the run at their sizes', () => {
    const manifest = JSON.parse(readFileSync(join(site, 'manifest.webmanifest'), 'utf8'));
    assert.equal(manifest.id, './');
    assert.ok(manifest.shortcuts.some((s) => s.url === './?study'), 'the Study shortcut');
    const frames = { 'screenshot-fire.png': 106, 'screenshot-zoom.png': keyFrame + 60 };
    assert.deepEqual(manifest.screenshots.map((s) => s.src).sort(), Object.keys(frames).sort());
    for (const shot of manifest.screenshots) {
      const [width, height] = shot.sizes.split('x').map(Number);
      assert.equal(shot.type, 'image/png');
      assert.equal(shot.form_factor, width > height ? 'wide' : 'narrow');
      assert.ok(shot.label.length > 0);
      const picture = pngRgb(readFileSync(join(site, shot.src)), shot.src);
      assert.deepEqual([picture.width, picture.height], [width, height], shot.src);
      assert.ok(picture.rgb.equals(scaledRgb(native.frames[frames[shot.src] - 1], width, height)),
        `${shot.src} is frame ${frames[shot.src]}`);
    }
  });
});
