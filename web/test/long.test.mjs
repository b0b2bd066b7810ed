// The long run: picture and sound on the song's clock for 3 minutes, in
// Debian's Chromium. Slow, so web/test/run runs it on its own, last.
//   FIREINTRO_SITE=build-web/site node --test web/test/long.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSite, openSite } from './browser.mjs';
import { offsetsOverRun, watchAudio } from './clock_probe.mjs';

const site = process.env.FIREINTRO_SITE;
const runSeconds = 180;
let server, url, browser, scratch;

before(async () => {
  ({ server, url, browser, scratch } = await openSite(site, 'r-'));
});

after(() => closeSite({ server, browser, scratch }));

test('picture minus sound within 15 ms at the end of a 3-minute run', { timeout: (runSeconds + 60) * 1000 }, async () => {
  const page = await browser.newPage();
  try {
    await page.addInitScript(watchAudio);
    const samples = await offsetsOverRun(page, url, runSeconds, 30);
    for (const { at, frames, offsetMs } of samples) console.log(`${at} s: frame ${frames}, ${offsetMs.toFixed(1)} ms`);
    const first = samples[0], last = samples.at(-1);
    // The fire burned the whole time at its 70 frames a second.
    const frames = last.frames - first.frames;
    assert.ok(Math.abs(frames - runSeconds * 70) <= 70, `${frames} frames in ${runSeconds} s`);
    assert.ok(Math.abs(last.offsetMs) <= 15, `after ${runSeconds} s: ${last.offsetMs.toFixed(1)} ms`);
    assert.equal(await page.evaluate(() => window.fireintro.state), 'running');
  } finally {
    await page.close();
  }
});
