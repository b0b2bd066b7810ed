// The page's options, from its address (fps, unpaced, sound, volume, keys,
// embed, study), and the addresses the page makes: a run's own link, and
// the page without study. Plain functions of strings.
import { nominalFps } from './machine.js';

export const maxFps = 1000;
const shownValueLimit = 40;   // characters of a bad value quoted in a message
const known = ['fps', 'unpaced', 'sound', 'volume', 'keys', 'embed', 'study'];

const quote = (text) => JSON.stringify(text.length > shownValueLimit ? `${text.slice(0, shownValueLimit)}…` : text);

// { options } or { error: a line naming the problem }. `options.given`
// lists the options a run's link carries, as [name, value].
export function parseOptions(search) {
  const params = new URLSearchParams(search);
  const options = { fps: nominalFps, unpaced: false, sound: true, volume: 100, keys: [], embed: false, study: false,
    given: [] };
  // The options a run's link carries: its keys are the run's own, and a
  // link replays the run, not the study.
  const ofTheRun = (name) => name !== 'keys' && name !== 'study';
  for (const name of known) {
    const values = params.getAll(name);
    if (values.length > 1) return { error: `${name} is given more than once` };
    if (values.length === 1 && ofTheRun(name)) options.given.push([name, values[0]]);
  }
  const bad = (name, value, what) => ({ error: `bad value for ${name}: ${quote(value)} (${what})` });
  const whole = (text, low, high) => /^[0-9]+$/.test(text) && Number(text) >= low && Number(text) <= high;
  const flag = (name) => {
    const text = params.get(name);
    if (!['', '1', '0'].includes(text)) return bad(name, text, '1 or 0, or no value');
    options[name] = text !== '0';
    return null;
  };
  if (params.has('fps')) {
    const text = params.get('fps');
    if (!whole(text, 1, maxFps)) return bad('fps', text, `a whole number 1..${maxFps}`);
    options.fps = Number(text);
  }
  for (const name of ['unpaced', 'embed', 'study']) {
    const problem = params.has(name) ? flag(name) : null;
    if (problem) return problem;
  }
  if (params.has('sound')) {
    const text = params.get('sound');
    if (!['0', '1'].includes(text)) return bad('sound', text, '0 for no sound, 1 for sound');
    options.sound = text === '1';
  }
  if (params.has('volume')) {
    const text = params.get('volume');
    if (!whole(text, 0, 100)) return bad('volume', text, 'a whole number 0..100');
    options.volume = Number(text);
  }
  if (params.has('keys')) {
    const text = params.get('keys');
    const frames = text.split(',');
    const what = 'frame numbers from 1, in order, separated by commas';
    for (let i = 0; i < frames.length; ++i) {
      if (!whole(frames[i], 1, Number.MAX_SAFE_INTEGER)) return bad('keys', text, what);
      const frame = Number(frames[i]);
      if (i > 0 && frame < options.keys[i - 1]) return bad('keys', text, what);
      options.keys.push(frame);
    }
  }
  return { options };
}

// A query of `params`, flags with no value written bare (`?embed`, not `?embed=`).
function query(params) {
  const text = params.toString().replace(/=(&|$)/g, '$1');
  return text ? `?${text}` : '';
}

// The address of exactly this run on the page at `origin` + `pathname`: the
// options given, and the frames its keys came after.
export function linkOfRun({ origin, pathname }, given, keyFrames) {
  const params = new URLSearchParams();
  for (const [name, value] of given) params.set(name, value);
  if (keyFrames.length) params.set('keys', keyFrames.join(','));
  return `${origin}${pathname}${query(params)}`;
}

// The page's address `search` without study, as leaving study goes back to.
export function linkWithoutStudy(pathname, search) {
  const params = new URLSearchParams(search);
  params.delete('study');
  return `${pathname}${query(params)}`;
}
