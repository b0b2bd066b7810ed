// The web page's figures, each beside what it is held against, measured in
// this run: the site's size, the saving code's and study mode's, the
// poster's; in headless Chromium, the title and poster on a slow link, the
// first load, the start click to the first fire frame, the main thread's
// time per frame and picture minus sound over a 3-minute run; a fire frame in wasm against the native build's
// fastest path; the audio worklet's time per 128-sample block
// (web/audio/bench.mjs).
//   node figures.mjs --site DIR --build DIR --native-bench FILE
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { launchBrowser, openOnSlowLink } from '../test/browser.mjs';
import { offsetsOverRun, watchAudio } from '../test/clock_probe.mjs';
import { serve } from '../tools/serve.mjs';

const { values: args } = parseArgs({ options: {
  site: { type: 'string' }, build: { type: 'string' }, 'native-bench': { type: 'string' },
  chromium: { type: 'string', default: 'chromium' } } });
const line = (name, value, limit) => console.log(`${name.padEnd(44)} ${value.padEnd(28)} ${limit}`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ---- The site's size.
function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(dir, entry.name)) : [join(dir, entry.name)]);
}
let raw = 0, packed = 0;
for (const file of files(args.site)) {
  raw += statSync(file).size;
  packed += gzipSync(readFileSync(file), { level: 9 }).length;
}
console.log('figure                                       measured                     limit');
const gzipOf = (file) => gzipSync(readFileSync(file), { level: 9 }).length;
line('site size, all files', `${(raw / 1024).toFixed(1)} KB`, '');
line('site size, each file gzip -9', `${(packed / 1024).toFixed(1)} KB`, '');
const saving = ['keep.js', 'present.js', 'video_worker.js', 'mediabunny.mjs'];
line('the saving code, gzip -9 (fetched when used)', `${(saving.reduce((sum, f) => sum + gzipOf(join(args.site, f)), 0) / 1024).toFixed(1)} KB`, '');
const poster = readFileSync(join(args.site, 'index.html'), 'utf8').match(/src="data:image\/png;base64,([^"]+)"/)[1];
line('the poster inside the HTML', `${(Buffer.from(poster, 'base64').length / 1024).toFixed(1)} KB`, 'at most 10 KB');
const study = ['study_entry.js', 'study.js', 'study-core.mjs', 'study-core-simd.wasm'];
line('study mode (SIMD), gzip -9, fetched when used', `${(study.reduce((sum, f) => sum + gzipOf(join(args.site, f)), 0) / 1024).toFixed(1)} KB`, '');

// ---- A fire frame: wasm (Node's V8, as Chromium's) against native.
// Each side: the fastest of its repetitions, over three rounds that take
// turns, so that other work on the machine weighs on neither more.
const scratch = mkdtempSync(join(args.build, 'bench-'));
let nativePath = '';
function nativeFireFrame() {
  const out = join(scratch, 'native.json');
  execFileSync(args['native-bench'], ['--benchmark_filter=^fire_frame/', '--benchmark_repetitions=7',
    `--benchmark_out=${out}`, '--benchmark_out_format=json'], { stdio: 'ignore' });
  let fastest = Infinity;
  for (const b of JSON.parse(readFileSync(out, 'utf8')).benchmarks) {
    if (b.run_type !== 'iteration') continue;
    const us = b.real_time * (b.time_unit === 'ns' ? 1e-3 : b.time_unit === 'ms' ? 1e3 : 1);
    if (us < fastest) (fastest = us), (nativePath = b.run_name.split('/')[1]);
  }
  return fastest;
}
const require = createRequire(import.meta.url);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function loadFireBench(variant, path) {
  const dir = join(args.build, variant);
  const bench = await require(join(dir, 'fire_bench.js'))({ wasmBinary: readFileSync(join(dir, 'fire_bench.wasm')) });
  if (!bench._bench_setup(path)) throw new Error(`${variant}: path ${path} does not run`);
  // Warm up: V8 starts on its baseline compiler and optimises hot code in
  // the background, as Chromium does while the fire burns.
  for (let round = 0; round < 5; ++round) {
    bench._bench_fire_frames(500);
    await sleep(50);
  }
  return bench;
}
function wasmFireFrame(bench) {
  const times = [];
  for (let rep = 0; rep < 7; ++rep) {
    const count = 3000;
    const started = performance.now();
    bench._bench_fire_frames(count);
    times.push((performance.now() - started) * 1000 / count);
  }
  return Math.min(...times);
}
const simdPathSse2 = 2, portablePath = 1;
const simdBench = await loadFireBench('simd', simdPathSse2);
const portableBench = await loadFireBench('portable', portablePath);
let nativeFastest = Infinity, wasmSimd = Infinity, wasmPortable = Infinity;
try {
  for (let round = 0; round < 3; ++round) {
    nativeFastest = Math.min(nativeFastest, nativeFireFrame());
    wasmSimd = Math.min(wasmSimd, wasmFireFrame(simdBench));
    wasmPortable = Math.min(wasmPortable, wasmFireFrame(portableBench));
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
line(`native fire frame (${nativePath}, fastest path)`, `${nativeFastest.toFixed(2)} us`, '');
line('wasm fire frame, 128-bit SIMD', `${wasmSimd.toFixed(2)} us = ${(wasmSimd / nativeFastest).toFixed(2)}x native`,
  'at most 2x native');
line('wasm fire frame, portable', `${wasmPortable.toFixed(2)} us = ${(wasmPortable / nativeFastest).toFixed(2)}x native`,
  '(browsers without wasm SIMD)');

// ---- The page in headless Chromium.
const { server, url } = await serve(args.site);
const profile = mkdtempSync(join(args.build, 'b-'));
const { browser } = await launchBrowser(profile, { chromiumName: args.chromium });
try {
  // The HTML alone on a slow link, before the service worker keeps the site.
  {
    const { page, painted } = await openOnSlowLink(browser, url);
    line('title and poster painted, 400 kbit/s, 400 ms', `${painted.title.toFixed(0)} ms, ${painted.poster.toFixed(0)} ms`,
      'at most 1000 ms');
    await page.close();
  }

  // What a SIMD browser fetches to play, with sound, and what it keeps
  // for offline visits.
  {
    const page = await browser.newPage();
    const fetched = new Set();
    page.on('request', (request) => fetched.add(decodeURIComponent(new URL(request.url()).pathname)));
    await page.goto(url);
    await page.click('#start-button');
    await page.waitForFunction(() => window.fireintro.music === 'playing');
    let first = 0;
    for (const path of fetched) first += gzipOf(join(args.site, path.endsWith('/') ? `${path}index.html` : path));
    line('first load to play, SIMD browser, gzip -9', `${(first / 1024).toFixed(1)} KB (${fetched.size} files)`, 'at most 90 KB');
    const kept = await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      const cache = await caches.open((await caches.keys())[0]);
      return (await cache.keys()).map((request) => new URL(request.url).pathname);
    }).catch(() => []);
    let keptBytes = 0;
    for (const path of kept) keptBytes += gzipOf(join(args.site, path.endsWith('/') ? `${path}index.html` : path));
    line('kept for offline visits, gzip -9', `${(keptBytes / 1024).toFixed(1)} KB (${kept.length} files)`, '');
    await page.close();
  }

  // Save video of a ?keys=260 run against real time.
  {
    const page = await browser.newPage();
    await page.goto(`${url}?keys=260&unpaced`);
    await page.click('#start-button');
    await page.waitForFunction(() => window.fireintro.state === 'end', null, { timeout: 30000 });
    await page.keyboard.press('x');
    const started = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), page.click('#video-button')]);
    await download.path();
    const seconds = (Date.now() - started) / 1000;
    const length = (260 + 129) / 70 + 3;
    line('Save video, ?keys=260 (8.6 s of video)', `${seconds.toFixed(1)} s = ${(length / seconds).toFixed(1)}x real time`,
      'aim: at least 2x');
    // The end screen's main-thread time.
    const before = await page.evaluate(() => [performance.now(), window.fireintro.endScreenMs]);
    await page.waitForTimeout(5000);
    const after = await page.evaluate(() => [performance.now(), window.fireintro.endScreenMs]);
    line('end screen, main thread a second', `${(((after[1] - before[1]) * 1000) / (after[0] - before[0])).toFixed(2)} ms`,
      'under 5 ms');
    await page.close();
  }

  const starts = [];
  let perFrame = null, taskPerFrame = null;
  for (let run = 0; run < 5; ++run) {
    const page = await browser.newPage();
    await page.goto(url);
    await page.locator('#start-button').waitFor({ state: 'visible' });
    await page.waitForTimeout(300);  // a user reads the overlay before the click
    const cdp = await browser.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.click('#start-button');
    await page.waitForFunction(() => window.fireintro.shown >= 1);
    starts.push(await page.evaluate(() => window.fireintro.startToFirstFrameMs));
    if (run === 0) {
      // Five seconds of fire at 70 frames a second.
      const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
        .map((m) => [m.name, m.value]));
      const first = await page.evaluate(() => ({ ...window.fireintro }));
      const firstTasks = (await metric()).TaskDuration;
      await page.waitForTimeout(5000);
      const last = await page.evaluate(() => ({ ...window.fireintro }));
      const lastTasks = (await metric()).TaskDuration;
      const frames = last.frames - first.frames;
      perFrame = (last.mainThreadMs - first.mainThreadMs) / frames;
      taskPerFrame = ((lastTasks - firstTasks) * 1000) / frames;
      line('intro frames a second (page clock, 5 s)', `${(frames / 5).toFixed(1)}`, '70');
    }
    await page.close();
  }
  line('start click to first fire frame', `median ${median(starts).toFixed(0)} ms, max ${Math.max(...starts).toFixed(0)} ms`,
    'at most 200 ms');
  line('main thread per frame, the page\'s own work', `${perFrame.toFixed(3)} ms`, 'at most 2 ms');
  line('main thread per frame, all its tasks', `${taskPerFrame.toFixed(3)} ms`, '(Chromium TaskDuration)');

  // Picture minus sound, every 30 s of a 3-minute run.
  {
    const page = await browser.newPage();
    await page.addInitScript(watchAudio);
    const samples = await offsetsOverRun(page, url, 180, 30);
    const worst = Math.max(...samples.map(({ offsetMs }) => Math.abs(offsetMs)));
    line('picture minus sound, 0 to 180 s every 30 s', samples.map(({ offsetMs }) => offsetMs.toFixed(1)).join(' '),
      'each within 15 ms');
    line('picture minus sound, 3-minute run, worst', `${worst.toFixed(1)} ms`, 'at most 15 ms');
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
