// Debian's Chromium, headless, through playwright-core, with a home, profile,
// cache and runtime folder of its own under `scratch`: nothing of the user's
// (~/.config/chromium) is read or written, and nothing is left in /tmp.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from '../tools/serve.mjs';

export const chromiumArgs = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

function which(name) {
  if (name.includes('/')) return name;
  return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', name]).toString().trim();
}

// Resolves to { browser (a persistent context), home }.
// `serviceWorkers`: 'block' keeps the site's service worker out, so that
// the tests' own answers to requests (page.route) reach the page.
export async function launchBrowser(scratch, { chromiumName = 'chromium', viewport = { width: 960, height: 720 },
  serviceWorkers = 'allow' } = {}) {
  // Short names: Chromium's socket goes in TMPDIR, and a socket's path has
  // at most 107 bytes.
  const home = mkdtempSync(join(scratch, 'c-'));
  if (join(home, 't', 'org.chromium.Chromium.XXXXXX', 'SingletonSocket').length > 107)
    throw new Error(`${home}: too long a path for the browser's socket; build in a shorter folder`);
  const folders = {};
  for (const [name, dir] of [['profile', 'p'], ['config', 'c'], ['cache', 'k'], ['runtime', 'r'], ['tmp', 't']]) {
    folders[name] = join(home, dir);
    mkdirSync(folders[name], { mode: 0o700 });
  }
  const browser = await chromium.launchPersistentContext(folders.profile, {
    executablePath: which(chromiumName),
    headless: true,
    args: chromiumArgs,
    viewport,
    acceptDownloads: true,
    serviceWorkers,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: folders.config, XDG_CACHE_HOME: folders.cache,
      XDG_RUNTIME_DIR: folders.runtime, TMPDIR: folders.tmp },
  });
  return { browser, home };
}

// Opens `url` in a new page of `browser` over a slow link (`kbits` a second
// each way, `latencyMs` before each response) with no HTTP cache; resolves
// to { page, painted }, where `painted` gives, for each element marked
// `elementtiming`, when the browser first painted it, in ms from the start
// of the navigation.
export async function openOnSlowLink(browser, url, { kbits = 400, latencyMs = 400, marked = ['title', 'poster'] } = {}) {
  const page = await browser.newPage();
  const cdp = await browser.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: latencyMs,
    downloadThroughput: (kbits * 1000) / 8, uploadThroughput: (kbits * 1000) / 8 });
  await page.goto(url, { waitUntil: 'commit' });
  const painted = await page.evaluate((names) => new Promise((resolve) => {
    const seen = {};
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) seen[entry.identifier] = entry.renderTime || entry.loadTime;
      if (names.every((name) => seen[name])) resolve(seen);
    }).observe({ type: 'element', buffered: true });
  }), marked);
  return { page, painted };
}

// A test file's site served on loopback and a browser of its own for it,
// without service workers, its scratch folder named from `prefix` under
// FIREINTRO_SCRATCH: { server, url, browser, scratch }, for closeSite.
export async function openSite(site, prefix) {
  const { server, url } = await serve(site);
  const scratch = mkdtempSync(join(process.env.FIREINTRO_SCRATCH || tmpdir(), prefix));
  const { browser } = await launchBrowser(scratch, { chromiumName: process.env.FIREINTRO_CHROMIUM || 'chromium',
    serviceWorkers: 'block' });
  return { server, url, browser, scratch };
}

export async function closeSite({ server, browser, scratch } = {}) {
  await browser?.close();
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
