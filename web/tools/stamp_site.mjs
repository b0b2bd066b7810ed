// Stamps the built site: index.html with its build (a hash of every file
// but itself and the worker, which an open page compares with a new
// worker's), and the service worker with its version (a hash of every other
// file) and its list, every file with the hash of its bytes (the worker
// keeps those its browser uses, and only a build whole).
//   node stamp_site.mjs SITE_DIR    (reads SITE_DIR/sw.js as copied from the page)
// make_site.mjs calls stampSite last, when the rest of the site is there.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// Stamps SITE's sw.js and returns the version.
export function stampSite(site) {
  const worker = join(site, 'sw.js');
  const files = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(dir, entry.name)) : [join(dir, entry.name)]);
  const names = files(site).map((file) => relative(site, file).split(sep).join('/'))
    .filter((name) => name !== 'sw.js').sort();
  const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
  const hashOf = (list) => sha256(list.map(({ name, sha256: hash }) => `${name}\0${hash}\0`).join('')).slice(0, 16);
  const index = join(site, 'index.html');
  const contents = (name) => ({ name, sha256: sha256(readFileSync(join(site, name))) });
  const build = hashOf(names.filter((name) => name !== 'index.html').map(contents));
  const buildTag = /<meta name="fireintro-build" content="[^"]*">/;
  const page = readFileSync(index, 'utf8');
  if (!buildTag.test(page)) throw new Error(`${index}: no build tag`);
  writeFileSync(index, page.replace(buildTag, `<meta name="fireintro-build" content="${build}">`));
  const listed = names.map(contents);
  const version = hashOf(listed);
  // The link preview's picture is for other sites' cards and the
  // screenshots for the browser's install dialog, not the page.
  const kept = listed.filter(({ name }) => !/^(preview|screenshot-[a-z]+)\.png$/.test(name));
  const source = readFileSync(worker, 'utf8');
  if (!["'@VERSION@'", "'@BUILD@'", "['@FILES@']"].every((tag) => source.includes(tag)))
    throw new Error(`${worker}: already stamped`);
  writeFileSync(worker, source.replace("'@VERSION@'", JSON.stringify(version)).replace("'@BUILD@'", JSON.stringify(build))
    .replace("['@FILES@']", JSON.stringify(kept)));
  return version;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) console.log(stampSite(process.argv[2]));
