// The page's look in headless Chromium (WebGL2 on SwiftShader, no GPU): a
// frame of the CRT at 1440x1080 against the page's plain scale to that size
// (presentNearest), run alongside; and the intro at 70 frames a second with
// ?look=crt against ?look=plain: frames a second and the main thread's
// tasks per frame.
//   node web/bench/look.mjs --site DIR
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { launchBrowser } from '../test/browser.mjs';
import { serve } from '../tools/serve.mjs';

const { values: args } = parseArgs({ options: { site: { type: 'string' } } });
const line = (name, value, limit) => console.log(`${name.padEnd(44)} ${value.padEnd(28)} ${limit}`);
const { server, url } = await serve(args.site);
const profile = mkdtempSync(join(process.env.FIREINTRO_SCRATCH || tmpdir(), 'look-'));
const { browser } = await launchBrowser(profile, { serviceWorkers: 'block' });
try {
  const page = await browser.newPage();
  await page.goto(url);
  const costs = await page.evaluate(async () => {
    const load = await import('./load.js');
    const look = await import('./look.js');
    const { presentNearest } = await import('./present.js');
    const { rgba } = await load.runCoreTo(await load.loadWasmModule('core'), 300);
    const core = await look.makeLookCore(await load.loadWasmModule('look-core'));
    const picture = new ImageData(new Uint8ClampedArray(rgba.buffer), 320, 200);
    const timed = (draw, count = 40) => {
      draw();
      const start = performance.now();
      for (let i = 0; i < count; ++i) draw();
      return (performance.now() - start) / count;
    };
    const out = { plain: timed(() => presentNearest(picture.data, 320, 200)) };
    for (const kind of ['crt', 'crt-flat']) {
      const target = new OffscreenCanvas(1440, 1080);
      const renderer = look.crtRenderer(target, look.crtShaders(core));
      const gl = target.getContext('webgl2');
      const one = new Uint8Array(4);
      out[kind] = timed(() => {
        renderer.draw(picture, kind === 'crt', [0, 0, 1440, 1080]);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, one);  // waits for the frame
      });
      out.renderer = renderer.renderer;
    }
    return out;
  });
  line('page plain scale to 1440x1080 (presentNearest)', `${costs.plain.toFixed(2)} ms`, '');
  for (const kind of ['crt', 'crt-flat'])
    line(`WebGL2 ${kind} 1440x1080 (${costs.renderer})`, `${costs[kind].toFixed(2)} ms = ${(costs[kind] / costs.plain).toFixed(1)}x plain`, '');
  await page.close();

  for (const look of ['plain', 'crt']) {
    const live = await browser.newPage();
    await live.goto(`${url}?look=${look}`);
    await live.locator('#start-button').waitFor({ state: 'visible' });
    const cdp = await browser.newCDPSession(live);
    await cdp.send('Performance.enable');
    await live.click('#start-button');
    await live.waitForFunction(() => window.fireintro.shown >= 1);
    const tasks = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const counts = () => live.evaluate(() => [window.fireintro.frames, window.fireintro.lookDraws ?? 0]);
    const [first, firstDraws] = await counts(), firstTasks = await tasks();
    await live.waitForTimeout(5000);
    const [last, lastDraws] = await counts(), lastTasks = await tasks();
    const frames = last - first;
    line(`?look=${look}, 960x720: frames a second (5 s)`, `${(frames / 5).toFixed(1)}`, '70');
    if (look !== 'plain')
      line(`?look=${look}, 960x720: pictures drawn in the look a second`, `${((lastDraws - firstDraws) / 5).toFixed(1)}`, '70');
    line(`?look=${look}, main thread's tasks per frame`, `${(((lastTasks - firstTasks) * 1000) / frames).toFixed(2)} ms`, '');
    await live.close();
  }
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
