// The page's modules that need no browser, as the site ships them: the
// options and links, the scripted keys, the clocks' arithmetic, the keys'
// words, the end screen's changed box; and the modules themselves, which
// import in Node without a document and without a cycle.
//   FIREINTRO_SITE=build-web/site node --test web/test/page.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { pathToFileURL } from 'node:url';

const site = process.env.FIREINTRO_SITE;
if (!site) throw new Error('set FIREINTRO_SITE to the built site');
const load = (name) => import(pathToFileURL(join(site, name)).href);
const { parseOptions, linkOfRun, linkWithoutStudy, plainLink } = await load('options.js');
const machine = await load('machine.js');
const clock = await load('clock.js');
const { keyWord, staysWithBrowser } = await load('keys.js');
const { changedBox } = await load('endscreen.js');
const { progressText, stamp } = await load('save.js');
const { commandOf, phaseOf } = await load('embed.js');

describe('the numbers the page shares with the machine', () => {
  test('are the PC\'s own', () => {
    // The BIOS's word for Enter (scan code 1Ch, CR) and Escape (01h, ESC);
    // mode 13h's 320 x 200 and the 9 x 16 cells of 80 x 25 text; the VGA's 70 Hz.
    assert.deepEqual(machine.keyWord, { enter: 0x1c0d, escape: 0x011b });
    assert.deepEqual(machine.screenSize[0x13], [320, 200]);
    assert.deepEqual(machine.screenSize.text, [720, 400]);
    assert.equal(machine.nominalFps, 70);
  });

  test('reach the card as the player\'s calls: start 0, stop 2, fade 3, and nothing for detect or a tick', () => {
    const calls = [];
    const card = { start: () => calls.push('start'), fade: () => calls.push('fade'), stop: () => calls.push('stop') };
    for (const fn of [4, 0, 1, 3, 2]) machine.callPlayer(fn, card);
    assert.deepEqual(calls, ['start', 'fade', 'stop']);
  });
});

describe('scripted keys', () => {
  test('come after the frames named, two after a frame named twice', () => {
    const due = machine.keysAfterFrames([3, 3, 5]);
    assert.deepEqual([1, 2, 3, 4, 5, 6].map(due), [0, 0, 2, 0, 1, 0]);
  });

  test('reach the intro as Enter, one at each key test', () => {
    const hooks = machine.scriptedRun([2, 2], { frameDrawn() {} });
    const words = [];
    for (const frame of [1, 2]) {
      hooks.frameDrawn(frame, () => {});
      words.push(hooks.nextKey(), hooks.nextKey(), hooks.nextKey());
    }
    assert.deepEqual(words, [0, 0, 0, 0x1c0d, 0x1c0d, 0]);
  });
});

describe('options from the address', () => {
  test('defaults, and the options a run\'s link carries', () => {
    assert.deepEqual(parseOptions(''), { options: { fps: 70, unpaced: false, sound: true, volume: 100, keys: [],
      embed: false, study: false, given: [] }, problems: [] });
    const { options, problems } = parseOptions('?fps=35&embed&keys=300,300,410&study=1&volume=0');
    assert.deepEqual(problems, []);
    assert.equal(options.fps, 35);
    assert.equal(options.embed, true);
    assert.equal(options.study, true);
    assert.equal(options.volume, 0);
    assert.deepEqual(options.keys, [300, 300, 410]);
    assert.deepEqual(options.given, [['fps', '35'], ['volume', '0'], ['embed', '']]);
  });

  // Each: the address, the phrase naming the problem and what was used, and
  // what the run plays with.
  const bad = [
    ['?fps=0', /^bad value for fps: "0" \(a whole number 1\.\.1000\), 70 used instead$/, { fps: 70 }],
    ['?fps=1001', /fps.*70 used instead/, { fps: 70 }],
    ['?fps=3.5', /fps.*70 used instead/, { fps: 70 }],
    ['?volume=101', /^bad value for volume: "101" .*100 used instead$/, { volume: 100 }],
    ['?sound=yes', /^bad value for sound: "yes" .*1 used instead$/, { sound: true }],
    ['?embed=2', /^bad value for embed: "2" \(1 or 0, or no value\), 0 used instead$/, { embed: false }],
    ['?keys=5,3', /^bad value for keys: "5,3" .*no scripted keys used instead$/, { keys: [] }],
    ['?keys=0', /keys/, { keys: [] }],
    ['?keys=1,,2', /keys/, { keys: [] }],
    ['?fps=35&fps=70', /^fps is given 2 times: the first, "35", used$/, { fps: 35 }],
    ['?KEYS=300', /^"KEYS" is written keys: ignored$/, { keys: [] }],
    ['?Fps=35&fps=50', /^"Fps" is written fps: ignored$/, { fps: 50 }],
    ['?bogus=1', /^"bogus" is not an option: ignored$/, {}],
    [`?keys=${'9'.repeat(60)}x`, /"9{40}…"/, { keys: [] }],
  ];
  for (const [search, phrase, used] of bad) {
    test(`${search.slice(0, 30)}: one phrase, and the run goes on with what it names`, () => {
      const { options, problems } = parseOptions(search);
      assert.equal(problems.length, 1, problems.join('; '));
      assert.match(problems[0], phrase);
      for (const [name, value] of Object.entries(used)) assert.deepEqual(options[name], value, name);
    });
  }

  test('every problem has its phrase; the good options still count', () => {
    const { options, problems } = parseOptions('?bogus&volume=40&fps=0&VOLUME=3');
    assert.equal(problems.length, 3, problems.join('; '));
    assert.equal(options.volume, 40);
    assert.deepEqual(options.given, [['volume', '40']]);
  });
});

describe('links', () => {
  test('a run\'s link: the options given but the view, its keys\' frames with plain commas, flags bare', () => {
    const place = { origin: 'https://example.org', pathname: '/fire/' };
    assert.equal(linkOfRun(place, [], []), 'https://example.org/fire/');
    assert.equal(linkOfRun(place, [['fps', '35'], ['embed', ''], ['unpaced', '']], [300, 301]),
      'https://example.org/fire/?fps=35&unpaced&keys=300,301');
  });

  test('the plain run keeps the view alone; leaving study keeps every other option', () => {
    assert.equal(plainLink('/fire/', { embed: true }), '/fire/?embed');
    assert.equal(plainLink('/fire/', { embed: false }), '/fire/');
    assert.equal(linkWithoutStudy('/fire/', '?study&fps=35'), '/fire/?fps=35');
    assert.equal(linkWithoutStudy('/fire/', '?study=1'), '/fire/');
  });
});

describe('the clocks', () => {
  test('frames due on the page\'s clock, and a stall that starts the schedule over', () => {
    const periodMs = 1000 / 70;
    // 100 ms in, at 70 a second: frames 1..8 were due (frame 8 at 7 periods, 100 ms).
    assert.deepEqual(clock.framesDue(100, { base: 0, drawn: 7, periodMs }), { due: 8, base: 0 });
    // 300 ms in with 7 drawn: 14 frames behind is a stall: the next one only,
    // on a clock moved so that it is due now.
    const late = clock.framesDue(300, { base: 0, drawn: 7, periodMs });
    assert.equal(late.due, 8);
    assert.ok(Math.abs(late.base - (300 - 7 * periodMs)) < 1e-9);
  });

  test('the end screen: 70 display frames a second, a new picture every 16, four pictures round', () => {
    assert.equal(clock.textFrameAt(1000), 70);
    assert.equal(clock.textPhaseOf(15), 0);
    assert.equal(clock.textPhaseOf(16), 1);
    assert.equal(clock.textPictures, 4);
    // A phase lasts 16/70 s, 228.57 ms: from 100 ms the next is 128.57 ms (and a millisecond) away.
    assert.ok(Math.abs(clock.untilNextPhase(100) - (1600 / 7 - 100 + 1)) < 1e-9);
  });
});

describe('keys', () => {
  test('words the BIOS would give for the common keys, and a non-zero word for any other', () => {
    const cases = [['Enter', 0x1c0d], ['Escape', 0x011b], [' ', 0x3920], ['a', 0x0061], ['Tab', 0x0f00],
      ['ArrowUp', 0x3920], ['F1', 0x3920]];
    for (const [key, word] of cases) assert.equal(keyWord({ key }), word, key);
  });

  test('the browser\'s keys and the shift keys alone stay the browser\'s', () => {
    assert.equal(staysWithBrowser({ key: 'r', ctrlKey: true }), true);
    assert.equal(staysWithBrowser({ key: 'F5' }), true);
    assert.equal(staysWithBrowser({ key: 'Shift' }), true);
    assert.equal(staysWithBrowser({ key: 'a' }), false);
    assert.equal(staysWithBrowser({ key: 'Enter' }), false);
  });
});

test('the end screen redraws only the box where two pictures differ', () => {
  const picture = (changed) => {
    const data = new Uint8ClampedArray(6 * 4 * 4);
    for (const [x, y] of changed) data[(y * 6 + x) * 4] = 255;
    return { data };
  };
  assert.equal(changedBox(picture([]), picture([]), 6), null);
  assert.deepEqual(changedBox(picture([]), picture([[1, 2], [4, 1]]), 6), [1, 1, 4, 2]);
});

test('a file name\'s time is the local YYYYMMDD-HHMMSS', () => {
  assert.equal(stamp(new Date(2027, 0, 2, 3, 4, 5)), '20270102-030405');
});

test('a save\'s progress: the percent, and the time left at the pace so far', () => {
  assert.equal(progressText(0, 100), '0%');
  // A quarter in 10 s: three quarters more take 30 s.
  assert.equal(progressText(0.25, 10000), '25%, about 30 s left');
  // A tenth in 20 s: 180 s more, three minutes.
  assert.equal(progressText(0.1, 20000), '10%, about 3 min left');
  assert.equal(progressText(1, 5000), '100%');
});

describe('the embedding page\'s messages', () => {
  test('are commands only when ours and sound', () => {
    const cases = [
      [{ fireintro: 'play' }, { action: 'play', value: undefined }],
      [{ fireintro: 'mute', value: true }, { action: 'mute', value: true }],
      [{ fireintro: 'volume', value: 40 }, { action: 'volume', value: 40 }],
      [{ fireintro: 'volume', value: 101 }, null],
      [{ fireintro: 'volume', value: '40' }, null],
      [{ fireintro: 'mute', value: 'yes' }, null],
      [{ fireintro: 'reload' }, null],
      ['play', null],
      [null, null],
    ];
    for (const [data, command] of cases) assert.deepEqual(commandOf(data), command, JSON.stringify(data));
  });

  test('name the phase: the fire until a key, then the zoom', () => {
    assert.equal(phaseOf({ state: 'ready', keyFrames: [] }), 'ready');
    assert.equal(phaseOf({ state: 'running', keyFrames: [] }), 'fire');
    assert.equal(phaseOf({ state: 'running', keyFrames: [300] }), 'zoom');
    assert.equal(phaseOf({ state: 'end', keyFrames: [300] }), 'end');
  });
});

test('the saving code, fetched only to save, is at most 80 KB gzip-compressed', () => {
  const packed = ['keep.js', 'present.js', 'video_worker.js', 'mediabunny.mjs']
    .reduce((sum, name) => sum + gzipSync(readFileSync(join(site, name)), { level: 9 }).length, 0);
  assert.ok(packed <= 80 * 1024, `${(packed / 1024).toFixed(1)} KB`);
});

describe('the page\'s modules', () => {
  // The main module (fireintro.js) wires them to the document; the workers run on their own.
  const entries = new Set(['fireintro.js', 'sw.js', 'video_worker.js']);
  const modules = readdirSync(site).filter((name) => name.endsWith('.js') && !entries.has(name));

  test('import in Node without touching the document', async () => {
    assert.equal(typeof globalThis.document, 'undefined');
    for (const name of modules) await load(name);
  });

  test('import one another without a cycle', () => {
    const imports = (name) => [...readFileSync(join(site, name), 'utf8').matchAll(/^import [^;]*? from ['"]\.\/([^'"]+)['"]/gm)]
      .map((match) => match[1]);
    const state = new Map();  // 1 on the path, 2 done
    const visit = (name, path) => {
      if (state.get(name) === 2) return;
      assert.notEqual(state.get(name), 1, `a cycle: ${[...path, name].join(' → ')}`);
      state.set(name, 1);
      for (const next of imports(name)) if (next.endsWith('.js')) visit(next, [...path, name]);
      state.set(name, 2);
    };
    for (const name of [...modules, 'fireintro.js']) visit(name, []);
  });
});
