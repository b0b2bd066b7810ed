// Loading the page's WebAssembly: a module's loader and its compiled wasm,
// SIMD where the browser runs it, and runs of a fresh core to a frame.
import { graphicsSize, instantiateWasm, scriptedRun } from './machine.js';

// The still behind the start panel, and the poster the HTML shows before
// the core is in: the first message, stamped at frame 50, burning.
export const posterFrame = 56;

// A module with one 128-bit SIMD instruction: the browser validates it only
// if it runs wasm SIMD.
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0,
  10, 9, 1, 7, 0, 65, 0, 253, 15, 26, 11]);

export const browserRunsSimd = () => WebAssembly.validate(simdProbe);

// A file of the site, its HTTP status checked.
export async function fetchFile(file) {
  let response;
  try {
    response = await fetch(file, { credentials: 'same-origin' });
  } catch {
    throw new Error(`${file} could not be fetched`);
  }
  if (!response.ok) throw new Error(`${file} answered HTTP ${response.status}`);
  return response;
}

// A response's bytes, `onBytes(received, total)` told as they come (total
// from Content-Length, 0 when the host does not say).
async function readCounting(response, onBytes) {
  const total = Number(response.headers.get('Content-Length')) || 0;
  if (!onBytes || !response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const chunks = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    received += value.length;
    onBytes(received, total);
  }
  const bytes = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

async function compileWasm(file, onBytes) {
  const response = await fetchFile(file);
  const bytes = await readCounting(response, onBytes);
  try {
    return await WebAssembly.compile(bytes);
  } catch {
    throw new Error(`${file} is not a WebAssembly module this browser can run`);
  }
}

// A module's loader (an ES module, NAME.mjs) and its compiled wasm, SIMD
// (NAME-simd.wasm) where the browser has it and the portable build
// (NAME.wasm) where not or where that fails: { create, module, simd }.
// `onBytes(received, total)` follows the wasm's download.
export async function loadWasmModule(name, onBytes = null) {
  const loader = import(`./${name}.mjs`).catch(async () => {
    await fetchFile(`${name}.mjs`);  // names the HTTP status when that was it
    throw new Error(`${name}.mjs is broken`);
  });
  loader.catch(() => {});  // its failure is met below, after the wasm's
  let module = null;
  let simd = browserRunsSimd();
  if (simd) {
    try {
      module = await compileWasm(`${name}-simd.wasm`, onBytes);
    } catch (error) {
      console.warn(`fireintro: ${error.message}; the portable ${name} runs instead`);
      simd = false;
    }
  }
  if (!module) module = await compileWasm(`${name}.wasm`, onBytes);
  return { create: (await loader).default, module, simd };
}

// Runs a fresh instance of `loaded` (as loadWasmModule gives) to `frame`
// with keys after the frames `keys`, as fast as it goes, and resolves with
// that frame's RGBA pixels (320 x 200) and the core, suspended after it.
export async function runCoreTo(loaded, frame, { keys = [] } = {}) {
  const fresh = await instantiateWasm(loaded);
  return new Promise((resolve, reject) => {
    fresh.page = scriptedRun(keys, {
      frameDrawn(drawn, wakeUp) {
        if (drawn < frame) return wakeUp();
        const bytes = graphicsSize[0] * graphicsSize[1] * 4;
        resolve({ core: fresh, rgba: fresh.HEAPU8.slice(fresh._web_pixels(), fresh._web_pixels() + bytes) });
      },
    });
    fresh._web_new_run(0);
    fresh.ccall('web_run', 'number', [], [], { async: true }).then(
      () => reject(new Error(`the run ended before frame ${frame}`)), reject);
  });
}
