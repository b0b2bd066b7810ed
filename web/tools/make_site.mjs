// Puts the web page's site together, the one place that does: from the two
// builds of the core (BUILD/simd with 128-bit SIMD, BUILD/portable without),
// the page's own files, the sound module and the video muxer, into
// BUILD/site, a folder any static host can serve; then draws the icons, the
// poster and the screenshots, and stamps the service worker.
//   node make_site.mjs BUILD
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { build as bundle, transformSync } from 'esbuild';
import { makeIcons } from './make_icon.mjs';
import { stampSite } from './stamp_site.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2];
if (!build) throw new Error('usage: node make_site.mjs BUILD');
const simd = join(build, 'simd'), portable = join(build, 'portable');
const site = join(build, 'site');

// One loader serves both builds' modules, and the numbers are the headers'
// whichever build wrote them: the two builds must agree on these.
for (const file of ['core.js', 'study-core.js', 'look-core.js', 'machine_numbers.js']) {
  if (!readFileSync(join(simd, file)).equals(readFileSync(join(portable, file))))
    throw new Error(`the SIMD and portable builds made different ${file} files`);
}

rmSync(site, { recursive: true, force: true });
mkdirSync(join(site, 'audio'), { recursive: true });
const copy = (from, to) => cpSync(from, join(site, to));

// The page's modules go out without their comments, which are half their
// bytes, laid out again by esbuild and still readable; the commented
// source is web/page in the repository. The service worker goes as it is:
// its placeholders are stamped in last.
const page = join(web, 'page');
for (const name of readdirSync(page)) {
  if (name.endsWith('.js') && name !== 'sw.js') {
    const { code } = transformSync(readFileSync(join(page, name), 'utf8'), {
      loader: 'js', format: 'esm', target: 'es2022', legalComments: 'eof',
      banner: `// web/page/${name} without its comments: the commented source is in the repository.`,
    });
    writeFileSync(join(site, name), code);
  } else if (/\.(js|html|webmanifest)$/.test(name)) copy(join(page, name), name);
}
copy(join(simd, 'machine_numbers.js'), 'machine_numbers.js');

// Each loader as an ES module the page imports, no global: the build makes
// it for the web and Node alike, and it names its factory at its end. It
// is minified (its names inside, not the factory's, which stays the
// script's own) to keep the first load small.
for (const name of ['core', 'study-core', 'look-core']) {
  const source = readFileSync(join(simd, `${name}.js`), 'utf8');
  const factory = source.match(/module\.exports = (\w+);/)?.[1];
  if (!factory) throw new Error(`${name}.js names no factory`);
  const { code } = transformSync(source, { minify: true, target: 'es2022', legalComments: 'eof' });
  writeFileSync(join(site, `${name}.mjs`), `${code}export default ${factory};\n`);
  copy(join(simd, `${name}.wasm`), `${name}-simd.wasm`);
  copy(join(portable, `${name}.wasm`), `${name}.wasm`);
}

// The sound module from the portable build: it needs no SIMD, and so plays
// in every browser with audio worklets. The worklet imports sound_card.js
// from its own folder.
copy(join(portable, 'audio', 'fireintro_sound.wasm'), 'audio/fireintro_sound.wasm');
for (const name of ['worklet.js', 'sound_card.js']) copy(join(web, 'audio', name), `audio/${name}`);

// The video muxer: only the parts of mediabunny the video worker imports,
// bundled and minified, their names read from the worker's own import.
const worker = readFileSync(join(page, 'video_worker.js'), 'utf8');
const used = worker.match(/import \{([^}]*)\} from '\.\/mediabunny\.mjs';/)?.[1];
if (!used) throw new Error('video_worker.js imports nothing from mediabunny.mjs');
await bundle({
  stdin: { contents: `export {${used}} from 'mediabunny';`, resolveDir: web, loader: 'js' },
  bundle: true, minify: true, format: 'esm', target: 'es2022', legalComments: 'eof',
  outfile: join(site, 'mediabunny.mjs'), logLevel: 'warning',
});

// The poster goes inside the HTML: a visitor on a slow link sees it with
// the title, without another request's round trip.
const { poster } = await makeIcons(site);
const posterLimit = 10 * 1024;
if (poster.length > posterLimit) throw new Error(`the poster is ${poster.length} bytes, more than ${posterLimit}`);
const index = join(site, 'index.html');
const html = readFileSync(index, 'utf8');
if (!html.includes('src="@POSTER@"')) throw new Error(`${index}: no poster's place`);
writeFileSync(index, html.replace('src="@POSTER@"', `src="data:image/png;base64,${poster.toString('base64')}"`));
// Last: the service worker's version is the hash of everything else.
stampSite(site);

const files = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
  entry.isDirectory() ? files(join(dir, entry.name)) : [join(dir, entry.name)]);
const all = files(site);
const total = all.reduce((sum, file) => sum + statSync(file).size, 0);
const packed = all.reduce((sum, file) => sum + gzipSync(readFileSync(file), { level: 9 }).length, 0);
console.log(`Built ${relative(process.cwd(), site) || site}: ${all.length} files, ${total} bytes (${packed} gzip-compressed)`);
