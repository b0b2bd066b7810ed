// Runs the wasm core outside a page (Node, a test, the icon maker): a fresh
// run with scripted keys, every frame handed to `onFrame` as it is drawn.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

// The site's machine.js (its numbers as the build wrote them, the scripted
// keys) for each core loaded, by the core.
const machines = new WeakMap();

// Loads the core from `site` (the built folder): `simd` picks core-simd.wasm;
// `name` 'study-core' loads study mode's module in its place.
// The site's loader is an ES module made for the browser; Node runs its
// script with the export taken off, as the CommonJS file it was built as.
export async function loadCore(site, { simd = true, name = 'core' } = {}) {
  const loader = resolve(site, `${name}.mjs`);
  const source = readFileSync(loader, 'utf8');
  const exported = source.match(/export default (\w+);\s*$/);
  if (!exported) throw new Error(`${loader}: no default export`);
  const create = new Function('require', '__dirname', '__filename', 'module', 'exports',
    `${source.slice(0, exported.index)}\nreturn ${exported[1]};`)(createRequire(import.meta.url), site, loader,
    undefined, undefined);
  const wasmBinary = readFileSync(resolve(site, simd ? `${name}-simd.wasm` : `${name}.wasm`));
  const core = await create({ wasmBinary });
  machines.set(core, await import(pathToFileURL(resolve(site, 'machine.js')).href));
  return core;
}

// keys: frames after which a key is pressed, ascending (as --keys).
// onFrame(frame, core) sees each frame before the key test that follows it.
// As in the page, the intro is suspended after every frame and resumed from
// the event loop. Resolves when the run has left its end screen.
export async function runCore(core, { keys = [], sound = false, onFrame = () => {}, music = () => {} } = {}) {
  core.page = machines.get(core).scriptedRun(keys, {
    frameDrawn(frame, wakeUp) {
      onFrame(frame, core);
      setImmediate(wakeUp);
    },
    music,
  });
  core._web_new_run(sound ? 1 : 0);
  return core.ccall('web_run', 'number', [], [], { async: true });
}
