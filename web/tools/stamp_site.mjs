// Writes the built site's service worker: its version is a hash of every
// other file of the site, its list the files the page plays from (the video
// muxer, fetched only to save a video, is kept once it is used).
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
  const hash = createHash('sha256');
  for (const name of names) hash.update(name).update('\0').update(readFileSync(join(site, name))).update('\0');
  const version = hash.digest('hex').slice(0, 16);
  // The page's own files and what it plays from; the saving code and the
  // link preview's picture are kept once fetched.
  const later = /^(mediabunny\.mjs|keep\.js|present\.js|video_worker\.js|preview\.png|index\.html)$/;
  const kept = ['./', ...names.filter((name) => !later.test(name))];
  const source = readFileSync(worker, 'utf8');
  if (!source.includes("'@VERSION@'") || !source.includes("['@FILES@']")) throw new Error(`${worker}: already stamped`);
  writeFileSync(worker, source.replace("'@VERSION@'", JSON.stringify(version))
    .replace("['@FILES@']", JSON.stringify(kept)));
  return version;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) console.log(stampSite(process.argv[2]));
