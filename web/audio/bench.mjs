// Figures for the page's sound (a benchmark, not a test):
//   node web/audio/bench.mjs --wasm build-web-audio/web/audio/fireintro_sound.wasm
// The worklet processor's time per 128-frame block while the song plays,
// as a share of the block's real-time budget (128 / sample rate), in V8 as
// Chromium runs it; and the size of what the page loads for its sound.
import { readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { loadProcessor, turn } from '../test/audio_thread.mjs';

const { values: args } = parseArgs({ options: { wasm: { type: 'string' }, seconds: { type: 'string', default: '60' } } });
if (!args.wasm) {
  console.error('usage: node web/audio/bench.mjs --wasm FIREINTRO_SOUND.wasm [--seconds N]');
  process.exit(2);
}
const wasm = readFileSync(args.wasm);
const quantum = 128;

const here = dirname(fileURLToPath(import.meta.url));
const files = [args.wasm, join(here, 'worklet.js'), join(here, 'sound_card.js')];
let raw = 0;
let packed = 0;
for (const file of files) {
  const bytes = readFileSync(file);
  raw += statSync(file).size;
  packed += gzipSync(bytes, { level: 9 }).length;
  console.log(`${file}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzip`);
}
console.log(`sound, all files: ${raw} bytes (${(raw / 1024).toFixed(1)} KB), ${packed} gzip (${(packed / 1024).toFixed(1)} KB)`);

for (const rate of [48000, 44100, 49716]) {
  const Processor = await loadProcessor(rate);
  const node = new Processor({ processorOptions: { wasm } });
  node.pagePort.onmessage = () => {};
  for (let i = 0; i < 1000 && !node.card; ++i) await turn();
  node.pagePort.postMessage({ type: 'start' });
  await turn();
  const output = [new Float32Array(quantum), new Float32Array(quantum)];
  // Warm up the JIT, then time every block.
  for (let i = 0; i < 2000; ++i) node.process([], [output], {});
  const blocks = Math.round((Number(args.seconds) * rate) / quantum);
  const times = new Float64Array(blocks);
  for (let i = 0; i < blocks; ++i) {
    const t = performance.now();
    node.process([], [output], {});
    times[i] = performance.now() - t;
  }
  const budget = (1000 * quantum) / rate;
  const mean = times.reduce((a, b) => a + b, 0) / blocks;
  const sorted = Float64Array.from(times).sort();
  const p99 = sorted[Math.floor(blocks * 0.99)];
  const over = times.filter((t) => t > budget / 10).length;
  console.log(`${rate} Hz: a block takes ${(mean * 1000).toFixed(1)} us on average (${((100 * mean) / budget).toFixed(2)}% of its ` +
    `${(budget * 1000).toFixed(0)} us), ${(p99 * 1000).toFixed(1)} us at the 99th percentile ` +
    `(${((100 * p99) / budget).toFixed(2)}%), ${(sorted.at(-1) * 1000).toFixed(0)} us at worst; ` +
    `${over} of ${blocks} blocks over a tenth of the budget`);
  node.port.close();
  node.pagePort.close();
}
