// Study mode's going back in the page's study module, at frames 2,000,
// 20,000 and 100,000: a frame back (the latest checkpoint before it put
// back, then the intro run on from it) and a jump to half the frame (the
// same, from further back), beside a step a frame forward there (no
// replay), measured in this run; each also as a share of one frame's time
// at 70 frames a second. In Node on the wasm module, and in headless
// Chromium from the control to the picture on the canvas (held against
// 50 ms). Then the overlay's cost in the page: Chromium's main-thread task
// time a frame while the study plays at 1x (the pointer off the picture,
// then on the fire, with the magnifier and the cell's history), as a ratio
// to the plain page's, measured in the same run. Node runs the core without
// fetch, playwright with it: the page's part runs in a second Node of its own.
//   node --no-experimental-fetch web/bench/study.mjs --site DIR --build DIR [--chromium PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { loadCore } from '../core/run_core.mjs';

const { values: args } = parseArgs({ options: {
  site: { type: 'string' }, build: { type: 'string' }, chromium: { type: 'string', default: 'chromium' },
  page: { type: 'boolean' } } });
const { nominalFps, studyControl: control } = await import(pathToFileURL(resolve(args.site, 'machine_numbers.js')));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const frameMs = 1000 / nominalFps;
const at = [2000, 20000, 100000], repeats = 7, limitMs = 50;

const figure = (name, ms, forward) =>
  `${name} ${ms.toFixed(1)} ms (${(ms / forward).toFixed(1)}x a step forward, ${(ms / frameMs).toFixed(2)} of a frame)`;

// The study module's driver with a script of controls: at each frame of
// `at`, the times from a control to the picture it leads to: back, a jump to
// half the frame, and forward.
async function studySteps(core) {
  const script = [];
  for (const [index, frame] of at.entries()) {
    script.push({ kind: control.jump, frame, until: frame });
    for (let i = 0; i < repeats; ++i) {
      script.push({ kind: control.back, until: frame - 1, time: 'back', index },
        { kind: control.forward, until: frame, time: 'forward', index },
        { kind: control.jump, frame: frame / 2, until: frame / 2, time: 'jump', index },
        { kind: control.jump, frame, until: frame });
    }
  }
  const queue = [], times = at.map(() => ({ back: [], forward: [], jump: [] }));
  let step = null, sent = 0;
  core.page = {
    studyWait(timeout, wake) {
      if (!step) {
        step = script.shift() ?? { kind: control.leave };
        queue.push(step);
        sent = performance.now();
      }
      setImmediate(wake);
    },
    studyNextControl: () => queue.shift(),
    studyShown(frame) {
      if (!step || frame !== step.until) return;
      if (step.time) times[step.index][step.time].push(performance.now() - sent);
      step = null;
    },
    studySound() {},
  };
  await core.ccall('web_study', null, ['number'], [nominalFps], { async: true });
  return times.map((t) => ({ back: median(t.back), forward: median(t.forward), jump: median(t.jump) }));
}

if (!args.page) {
  for (const simd of [true, false]) {
    const core = await loadCore(args.site, { simd, name: 'study-core' });
    const figures = await studySteps(core);
    for (const [i, { back, forward, jump }] of figures.entries())
      console.log(`wasm ${simd ? 'SIMD    ' : 'portable'} (Node) at ${at[i]}: ${figure('back', back, forward)}, ` +
        `${figure(`jump to ${at[i] / 2}`, jump, forward)}; a step forward ${forward.toFixed(2)} ms`);
  }
  execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--page', '--site', args.site, '--build', args.build,
    '--chromium', args.chromium], { stdio: 'inherit' });
  process.exit(0);
}

// In the page: a key press (or the scrubber) to the picture on the canvas.
const { launchBrowser } = await import('../test/browser.mjs');
const { serve } = await import('../tools/serve.mjs');
const { server, url } = await serve(args.site);
const profile = mkdtempSync(join(args.build, 'b-'));
const { browser } = await launchBrowser(profile, { chromiumName: args.chromium, viewport: { width: 1024, height: 768 } });
const shownIs = (page, frame) => page.waitForFunction((f) => window.fireintro.study.frame === f, frame,
  { timeout: 120000 });
const scrub = (page, frame) => page.evaluate((f) => {
  const s = document.getElementById('study-scrubber');
  s.max = String(Math.max(Number(s.max), f));
  s.value = String(f);
  s.dispatchEvent(new Event('input'));
}, frame);
const lastTime = (page) => page.evaluate(() => window.fireintro.study.controlToShownMs);
try {
  const page = await browser.newPage();
  await page.goto(url + '?study&sound=0');
  await page.click('#start-button');
  await page.waitForFunction(() => window.fireintro.study?.state === 'running');
  await page.mouse.move(1000, 700);
  await page.keyboard.press(' ');
  for (const frame of at) {
    await scrub(page, frame);
    await shownIs(page, frame);
    const back = [], forward = [], jump = [];
    for (let i = 0; i < repeats; ++i) {
      await page.keyboard.press(',');
      await shownIs(page, frame - 1);
      back.push(await lastTime(page));
      await page.keyboard.press('.');
      await shownIs(page, frame);
      forward.push(await lastTime(page));
      await scrub(page, frame / 2);
      await shownIs(page, frame / 2);
      jump.push(await lastTime(page));
      await scrub(page, frame);
      await shownIs(page, frame);
    }
    const f = median(forward);
    console.log(`page (Chromium) at ${frame}, control to picture: ${figure('back', median(back), f)}, ` +
      `${figure(`jump to ${frame / 2}`, median(jump), f)}; a step forward ${f.toFixed(1)} ms (limit ${limitMs} ms)`);
  }

  // Chromium's task time (ms) a frame over `seconds`, the frames counted by `frames()`.
  const taskMsPerFrame = async (page, frames, seconds = 5) => {
    const cdp = await browser.newCDPSession(page);
    await cdp.send('Performance.enable');
    const tasks = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const [f0, t0] = [await frames(), await tasks()];
    await page.waitForTimeout(seconds * 1000);
    const [f1, t1] = [await frames(), await tasks()];
    return ((t1 - t0) * 1000) / (f1 - f0);
  };
  const plainPage = await browser.newPage();
  await plainPage.goto(url + '?sound=0');
  await plainPage.click('#start-button');
  await plainPage.waitForFunction(() => window.fireintro.shown >= 1);
  const plain = await taskMsPerFrame(plainPage, () => plainPage.evaluate(() => window.fireintro.frames));
  await plainPage.close();
  const studyPage = await browser.newPage();
  await studyPage.goto(url + '?study&sound=0');
  await studyPage.click('#start-button');
  await studyPage.waitForFunction(() => window.fireintro.study?.state === 'running');
  await studyPage.mouse.move(1020, 760);
  const studyFrames = () => studyPage.evaluate(() => window.fireintro.study.frame);
  const off = await taskMsPerFrame(studyPage, studyFrames);
  // The pointer on buffer row 100, column 160 of the study picture's frame.
  const box = await studyPage.locator('#screen').boundingBox();
  await studyPage.mouse.move(box.x + 321 * box.width / 1024, box.y + 251 * box.height / 768);
  await studyPage.waitForFunction(() =>
    /^cell row \d+, column \d+:/m.test(document.getElementById('study-magnifier').textContent));
  const on = await taskMsPerFrame(studyPage, studyFrames);
  await studyPage.close();
  console.log(`page (Chromium) overlay at 1x, main-thread tasks a frame: ${off.toFixed(2)} ms pointer off, ` +
    `${on.toFixed(2)} ms on the fire, beside the plain page's ${plain.toFixed(2)} ms: ` +
    `${(off / plain).toFixed(2)}x and ${(on / plain).toFixed(2)}x`);
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
