// The embedding page's side: another site that shows the page in a frame
// (?embed) drives it with messages and hears of its phases.
//   to the page:    { fireintro: 'play' | 'pause' | 'key' | 'mute' | 'volume', value }
//                   (mute: value true or false, none toggles; volume: 0..100)
//   from the page:  { fireintro: 'phase', phase: 'ready' | 'fire' | 'zoom' | 'end', frames }
//                   { fireintro: 'end', frames, keys }, once the end screen stands
const actions = new Set(['play', 'pause', 'key', 'mute', 'volume']);

// A message's command, { action, value }, or null when it is none of ours
// or its value is no good.
export function commandOf(data) {
  if (!data || typeof data !== 'object' || !actions.has(data.fireintro)) return null;
  const { fireintro: action, value } = data;
  if (action === 'mute' && value !== undefined && typeof value !== 'boolean') return null;
  if (action === 'volume' && !(Number.isInteger(value) && value >= 0 && value <= 100)) return null;
  return { action, value };
}

// The phase the embedding page is told of, from the page's state and keys.
export function phaseOf(status) {
  if (status.state === 'running') return status.keyFrames.length ? 'zoom' : 'fire';
  return status.state;
}
