// Study mode's going back a frame at frame 2,000 in the page's study module
// (a replay of 1,999 frames from the start), beside a step a frame forward
// there (no replay), measured in this run: in Node on the wasm module, and in
// headless Chromium from the key press to the picture on the canvas (held
// against 100 ms). Node runs the core without fetch, playwright with it:
// the page's part runs in a second Node of its own.
//   node --no-experimental-fetch web/bench/study.mjs --site DIR [--chromium PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { loadCore } from '../core/run_core.mjs';

const { values: args } = parseArgs({ options: {
  site: { type: 'string' }, build: { type: 'string' }, chromium: { type: 'string', default: 'chromium' },
  page: { type: 'boolean' } } });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const control = { back: 2, forward: 1, jump: 4, leave: 9 };
const from = 2000, repeats = 7;

// The study module's driver with a script of controls: the times from each
// control to the picture it leads to, back and forward.
async function studySteps(core) {
  const script = [[{ kind: control.jump, frame: from }]];
  for (let i = 0; i < repeats; ++i) script.push([{ kind: control.back }], [{ kind: control.forward }]);
  script.push([{ kind: control.leave }]);
  const queue = [], back = [], forward = [];
  let sent = 0, last = 0;
  core.page = {
    studyWait(timeout, wake) {
      const next = script.shift();
      if (next) {
        queue.push(...next);
        sent = performance.now();
      }
      setImmediate(wake);
    },
    studyNextControl: () => queue.shift(),
    studyShown(frame) {
      if (frame === from - 1 && last === from) back.push(performance.now() - sent);
      if (frame === from && last === from - 1) forward.push(performance.now() - sent);
      last = frame;
    },
    studySound() {},
  };
  await core.ccall('web_study', null, ['number'], [70], { async: true });
  return { back: median(back), forward: median(forward) };
}

if (!args.page) {
  for (const simd of [true, false]) {
    const core = await loadCore(args.site, { simd, name: 'study-core' });
    const { back, forward } = await studySteps(core);
    console.log(`wasm ${simd ? 'SIMD    ' : 'portable'} (Node): back one frame at ${from} ${back.toFixed(1)} ms, ` +
      `a frame forward ${forward.toFixed(1)} ms: ratio ${(back / forward).toFixed(1)}; limit 100 ms`);
  }
  execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--page', '--site', args.site, '--build', args.build,
    '--chromium', args.chromium], { stdio: 'inherit' });
  process.exit(0);
}

// In the page: a key press to the picture on the canvas.
const { launchBrowser } = await import('../test/browser.mjs');
const { serve } = await import('../tools/serve.mjs');
const { server, url } = await serve(args.site);
const profile = mkdtempSync(join(args.build, 'b-'));
const { browser } = await launchBrowser(profile, { chromiumName: args.chromium, viewport: { width: 1024, height: 768 } });
try {
  const page = await browser.newPage();
  await page.goto(url + '?study&sound=0');
  await page.click('#start-button');
  await page.waitForFunction(() => window.fireintro.study?.state === 'running');
  await page.keyboard.press(' ');
  await page.evaluate((frame) => {
    const s = document.getElementById('study-scrubber');
    s.max = String(frame);
    s.value = String(frame);
    s.dispatchEvent(new Event('input'));
  }, from);
  await page.waitForFunction((frame) => window.fireintro.study.frame === frame, from);
  const times = [];
  for (let i = 0; i < repeats; ++i) {
    await page.keyboard.press(',');
    await page.waitForFunction((frame) => window.fireintro.study.frame === frame, from - 1);
    times.push(await page.evaluate(() => window.fireintro.study.controlToShownMs));
    await page.keyboard.press('.');
    await page.waitForFunction((frame) => window.fireintro.study.frame === frame, from);
  }
  console.log(`page (Chromium): back one frame at ${from}, key to picture: ${median(times).toFixed(1)} ms (limit 100 ms)`);
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
