// Picture against sound, seen from outside the page's code: the page's
// audio node and the worklet's level reports; the song as heard from the
// context's own time less its latency, and the picture's frame in the
// song's time, right after a picture is put up.

// For page.addInitScript: keeps the audio context and the worklet's latest
// report in window.testAudio.
export const watchAudio = () => {
  const Node = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Node {
    constructor(context, name, options) {
      super(context, name, options);
      window.testAudio = { context, report: null };
      this.port.addEventListener('message', (event) => {
        if (event.data.type === 'level') window.testAudio.report = event.data;
      });
    }
  };
};

// Picture minus sound, in ms, for `count` pictures in a row (at 70 frames a second).
export const offsets = (page, count) => page.evaluate((n) => new Promise((resolve) => {
  const found = [];
  const look = () => requestAnimationFrame(() => setTimeout(() => {
    const { context, report } = window.testAudio;
    const heardFrame = (context.currentTime - context.outputLatency - context.baseLatency) * context.sampleRate;
    const song = (report.song + heardFrame - report.contextFrame) / context.sampleRate;
    found.push(((window.fireintro.shown - 1) / 70 - song) * 1000);
    if (found.length < n) look(); else resolve(found);
  }, 0));
  look();
}), count);

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Starts the intro on `page` (made with watchAudio) at `url` and follows it
// for `seconds` once the picture is on the song's clock: resolves to
// [{ at, frames, offsetMs }], the median of 15 pictures' offsets every
// `everySeconds` and at the end.
export async function offsetsOverRun(page, url, seconds, everySeconds) {
  await page.goto(url);
  await page.locator('#start-button').waitFor({ state: 'visible' });
  await page.click('#start-button');
  await page.waitForFunction(() => window.fireintro.frames >= 70 && window.fireintro.clock === 'sound' &&
    window.testAudio?.report, null, { timeout: 20000 });
  const samples = [];
  const started = Date.now();
  for (let at = 0; ; at = Math.min(at + everySeconds, seconds)) {
    const wait = started + at * 1000 - Date.now();
    if (wait > 0) await page.waitForTimeout(wait);
    const offsetMs = median(await offsets(page, 15));
    samples.push({ at, frames: await page.evaluate(() => window.fireintro.frames), offsetMs });
    if (at === seconds) return samples;
  }
}
