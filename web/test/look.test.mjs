// The page's look: its options and link (in Node), and in Debian's
// Chromium the WebGL2 CRT (SwiftShader, no GPU) against the desktop's CPU
// path, compiled into the look's module, on the same fire frame at the same sizes,
// within the tolerance the desktop's GL path is held to; the page's sharp
// scaling at a phone's size; the look chosen in the link kept in the link.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// The page's modules as the site ships them.
const site = process.env.FIREINTRO_SITE;
if (!site) throw new Error('set FIREINTRO_SITE to the built site');
const { lookLink, parseLook } = await import(pathToFileURL(join(site, 'look.js')).href);

describe('look options', () => {
  test('the look and the scale come from the address, plain and sharp unless given', () => {
    const cases = [
      ['', 'plain', 'sharp', []],
      ['?look=crt', 'crt', 'sharp', [['look', 'crt']]],
      ['?look=crt-flat&scale=integer', 'crt-flat', 'integer', [['look', 'crt-flat'], ['scale', 'integer']]],
      ['?scale=nearest&keys=5', 'plain', 'nearest', [['scale', 'nearest']]],
    ];
    for (const [search, look, scale, given] of cases) {
      const { options, error } = parseLook(search);
      assert.equal(error, undefined, search);
      assert.deepEqual([options.look, options.scale, options.given], [look, scale, given], search);
    }
  });
  test('a bad or repeated value is one line naming it', () => {
    for (const [search, names] of [['?look=tv', "'tv'"], ['?scale=bilinear', "'bilinear'"],
      ['?look=crt&look=plain', 'look is given more than once']]) {
      const { error } = parseLook(search);
      assert.ok(error.includes(names), error);
      assert.ok(!error.includes('\n'));
    }
  });
  test('a link keeps what differs from the defaults', () => {
    assert.deepEqual(lookLink({ look: 'crt', scale: 'sharp' }), [['look', 'crt']]);
    assert.deepEqual(lookLink({ look: 'plain', scale: 'integer' }), [['scale', 'integer']]);
    assert.deepEqual(lookLink({ look: 'plain', scale: 'sharp' }), []);
  });
});

describe('look in the browser', () => {
  let server, url, browser, scratch;
  before(async () => {
    const { openSite } = await import('./browser.mjs');
    ({ server, url, browser, scratch } = await openSite(site, 'l-'));
  });
  after(async () => (await import('./browser.mjs')).closeSite({ server, browser, scratch }));

  test('WebGL2 draws the CPU path\'s picture of a fire frame', async () => {
    const page = await browser.newPage();
    await page.goto(`${url}?look=crt`);
    const results = await page.evaluate(async () => {
      const load = await import('./load.js');
      const look = await import('./look.js');
      const { rgba } = await load.runCoreTo(await load.loadWasmModule('core'), 300);
      const core = await look.makeLookCore(await load.loadWasmModule('look-core'));
      const picture = new ImageData(new Uint8ClampedArray(rgba.buffer), 320, 200);
      const out = [];
      for (const [width, height] of [[1440, 1080], [390, 844], [1001, 751]]) {
        for (const kind of ['crt', 'crt-flat']) {
          const target = new OffscreenCanvas(width, height);
          const renderer = look.crtRenderer(target, look.crtShaders(core));
          renderer.draw(picture, kind === 'crt', look.pictureRect(core, 'sharp', 320, 200, width, height));
          const shown = renderer.read();
          const cpu = look.paintLook(core, rgba, 320, 200, kind, 'sharp', width, height);
          let squares = 0, worst = 0, lit = 0;
          for (let i = 0; i < shown.length; i += 4)
            for (let c = 0; c < 3; ++c) {
              const d = shown[i + c] - cpu[i + c];
              squares += d * d;
              worst = Math.max(worst, Math.abs(d));
              lit += cpu[i + c] > 0;
            }
          const mean = squares / (3 * width * height);
          out.push({ width, height, kind, psnr: mean === 0 ? 99 : 10 * Math.log10(255 * 255 / mean), worst, lit,
            renderer: renderer.renderer });
        }
      }
      return out;
    });
    for (const r of results) {
      console.log(`${r.kind} ${r.width}x${r.height} on ${r.renderer}: ${r.psnr.toFixed(1)} dB, worst ${r.worst}`);
      assert.ok(r.lit > 0, 'the fire is there to compare');
      assert.ok(r.psnr >= 40, `${r.kind} ${r.width}x${r.height}: ${r.psnr} dB`);
      assert.ok(r.worst <= 2, `${r.kind} ${r.width}x${r.height}: worst ${r.worst}`);
    }
    await page.close();
  });

  // The plain sharp scaling at a phone's width (390 CSS pixels, 1.22 to a
  // picture pixel): every third column of a test picture white, each one's
  // light across a middle row of the shown box is its width.
  test('sharp pixels are equally wide at a phone\'s size', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(url);
    await page.waitForFunction(() => window.fireintro.state === 'ready', null, { timeout: 20000 });
    const box = await page.evaluate(async () => {
      document.getElementById('start').hidden = true;
      const screen = document.getElementById('screen');
      const pixels = new Uint8ClampedArray(320 * 200 * 4);
      for (let i = 0; i < 320 * 200; ++i) {
        const white = (i % 320) % 3 === 0;
        pixels.set(white ? [255, 255, 255, 255] : [0, 0, 0, 255], i * 4);
      }
      screen.getContext('2d').putImageData(new ImageData(pixels, 320, 200), 0, 0);
      dispatchEvent(new Event('resize'));  // the look draws the screen again
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const r = document.getElementById('sharp').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, hidden: document.getElementById('sharp').hidden };
    });
    assert.equal(box.hidden, false);
    const file = join(scratch, 'sharp.png');
    await page.screenshot({ path: file, clip: { x: 0, y: Math.round(box.y + box.height / 2), width: 390, height: 1 } });
    const { readPng } = await import('./png.mjs');
    const row = readPng(file);
    const widths = [];
    for (let x = 0; x < row.width;) {
      if (row.pixels[x * row.channels] === 0) { ++x; continue; }
      let light = 0;
      for (; x < row.width && row.pixels[x * row.channels] !== 0; ++x) light += row.pixels[x * row.channels] / 255;
      widths.push(light);
    }
    const ideal = box.width / 320;
    assert.equal(widths.length, 107);
    const least = Math.min(...widths), most = Math.max(...widths);
    console.log(`sharp at 390x844: widths ${least.toFixed(3)}..${most.toFixed(3)}, ideal ${ideal.toFixed(3)}`);
    assert.ok(most - least <= 1, `${least}..${most}`);
    assert.ok(Math.abs(least - ideal) < 0.2 && Math.abs(most - ideal) < 0.2, `${least}..${most} against ${ideal}`);
    await page.close();
  });

  // The page puts each picture from its own animation-frame callback; the
  // look must draw it in that frame, not wait a frame for every other one.
  test('the look draws a picture in every animation frame while the fire burns', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 320, height: 240 });
    await page.goto(`${url}?look=crt&sound=0`);
    await page.click('#start-button');
    await page.waitForFunction(() => window.fireintro.lookDraws > 0, null, { timeout: 20000 });
    const counts = await page.evaluate(async () => {
      let frames = 0, counting = true;
      const tick = () => { ++frames; if (counting) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const first = window.fireintro.lookDraws;
      await new Promise((done) => setTimeout(done, 3000));
      counting = false;
      return { frames, draws: window.fireintro.lookDraws - first };
    });
    console.log(`3 s of crt at 320x240: ${counts.draws} pictures drawn in ${counts.frames} animation frames`);
    assert.ok(counts.frames > 20, `${counts.frames} animation frames`);
    assert.ok(counts.draws >= 0.9 * counts.frames, `${counts.draws} pictures drawn in ${counts.frames} frames`);
    await page.close();
  });

  test('the page shows the look chosen and a link keeps it', async () => {
    await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
    const page = await browser.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${url}?look=crt-flat&keys=30&sound=0`);
    await page.click('#start-button');
    await page.waitForFunction(() => window.fireintro.state === 'end' && window.fireintro.look, null, { timeout: 20000 });
    await page.keyboard.press('x');  // the offer to watch again, save or copy the link
    await page.click('#link-button');
    await page.locator('#again-note').filter({ hasText: 'clipboard' }).waitFor();
    const seen = await page.evaluate(async () => {
      const crt = document.getElementById('crt');
      return { look: window.fireintro.look, hidden: crt.hidden, width: crt.width,
        link: await navigator.clipboard.readText() };
    });
    assert.match(seen.look, /^webgl2: /);
    assert.equal(seen.hidden, false);
    assert.equal(seen.width, 390);  // the 4:3 box at the phone's width, in device pixels
    assert.ok(seen.link.includes('look=crt-flat'), seen.link);
    await page.close();
  });
});
