// The page's options, from its address (fps, unpaced, sound, volume, keys,
// embed, study), and the addresses the page makes: a run's own link, and
// the page without study. Plain functions of strings.
import { nominalFps } from './machine.js';

export const maxFps = 1000;
const shownValueLimit = 40;   // characters of a bad value quoted in a message
const known = ['fps', 'unpaced', 'sound', 'volume', 'keys', 'embed', 'study'];
const lookNames = ['look', 'scale'];  // the picture's options, which look.js reads

const quote = (text) => JSON.stringify(text.length > shownValueLimit ? `${text.slice(0, shownValueLimit)}…` : text);

// { options, problems }: the options, and for each parameter that could
// not be used as given (unknown, mis-cased, given twice, a bad value) a
// phrase naming it and what was used instead. `options.given` lists the
// options a run's link carries, as [name, value].
export function parseOptions(search) {
  const params = new URLSearchParams(search);
  const defaults = { fps: nominalFps, unpaced: false, sound: true, volume: 100, keys: [], embed: false, study: false };
  const options = { ...defaults, keys: [], given: [] };
  const problems = [];
  const seen = new Set();
  for (const name of params.keys()) {
    if (known.includes(name) || lookNames.includes(name) || seen.has(name)) continue;
    seen.add(name);
    const meant = [...known, ...lookNames].find((option) => option === name.toLowerCase());
    problems.push(meant ? `${quote(name)} is written ${meant}: ignored` : `${quote(name)} is not an option: ignored`);
  }
  // The first of a name given twice; a bad value gives way to the default.
  const value = (name) => params.get(name);
  const bad = (name, what, instead) => {
    problems.push(`bad value for ${name}: ${quote(value(name))} (${what}), ${instead} used instead`);
    return false;
  };
  const whole = (text, low, high) => /^[0-9]+$/.test(text) && Number(text) >= low && Number(text) <= high;
  const flag = (name) => {
    if (!['', '1', '0'].includes(value(name))) return bad(name, '1 or 0, or no value', defaults[name] ? 1 : 0);
    options[name] = value(name) !== '0';
    return true;
  };
  const parsers = {
    fps: () => (whole(value('fps'), 1, maxFps) ? (options.fps = Number(value('fps')), true)
      : bad('fps', `a whole number 1..${maxFps}`, defaults.fps)),
    unpaced: () => flag('unpaced'),
    embed: () => flag('embed'),
    study: () => flag('study'),
    sound: () => (['0', '1'].includes(value('sound')) ? (options.sound = value('sound') === '1', true)
      : bad('sound', '0 for no sound, 1 for sound', 1)),
    volume: () => (whole(value('volume'), 0, 100) ? (options.volume = Number(value('volume')), true)
      : bad('volume', 'a whole number 0..100', defaults.volume)),
    keys: () => {
      const frames = value('keys').split(',');
      const ascending = frames.every((frame, i) => whole(frame, 1, Number.MAX_SAFE_INTEGER) &&
        (i === 0 || Number(frame) >= Number(frames[i - 1])));
      if (!ascending) return bad('keys', 'frame numbers from 1, in order, separated by commas', 'no scripted keys');
      options.keys = frames.map(Number);
      return true;
    },
  };
  for (const name of known) {
    const values = params.getAll(name);
    if (values.length === 0) continue;
    if (values.length > 1) problems.push(`${name} is given ${values.length} times: the first, ${quote(values[0])}, used`);
    // The options a run's link carries: its keys are the run's own, and a
    // link replays the run, not the study.
    if (parsers[name]() && name !== 'keys' && name !== 'study') options.given.push([name, values[0]]);
  }
  return { options, problems };
}

// A query of `params`, flags with no value written bare (`?embed`, not
// `?embed=`), commas plain as a reader writes a list of frames.
function query(params) {
  const text = params.toString().replace(/=(&|$)/g, '$1').replace(/%2C/gi, ',');
  return text ? `?${text}` : '';
}

// The address of exactly this run on the full page at `origin` +
// `pathname`, whatever view it was watched in: the options given but the
// view's, and the frames its keys came after.
export function linkOfRun({ origin, pathname }, given, keyFrames) {
  const params = new URLSearchParams();
  for (const [name, value] of given) if (name !== 'embed') params.set(name, value);
  if (keyFrames.length) params.set('keys', keyFrames.join(','));
  return `${origin}${pathname}${query(params)}`;
}

// The plain run's address: no option but the view (`embed`), when it was given.
export function plainLink(pathname, options) {
  return `${pathname}${options.embed ? '?embed' : ''}`;
}

// The page's address `search` without study, as leaving study goes back to.
export function linkWithoutStudy(pathname, search) {
  const params = new URLSearchParams(search);
  params.delete('study');
  return `${pathname}${query(params)}`;
}
