// Study mode in the page: the study driver (web_study.cpp, a wasm module of
// its own, loaded only for study) runs the intro under the study clock and
// waits for controls between frames; this module shows its picture on the
// page's canvas and turns keys, buttons, the scrubber and the pointer into
// controls. Going back puts back the module's latest checkpoint of the
// machine before the frame and runs the intro on from it, never a store of
// pictures. The panel's and the magnifier's figures, and the pointed cell's
// heat over the last frames, are also given as text beside or under the
// picture, from the module's own lines, and the keys' help from its table.
// The page (study_entry.js) imports it when study is asked and calls
// startStudy once.
import { fireSteps, instantiateWasm, studyControl as control, studyPaintHeats, studyPhase } from './machine.js';

// The phases' names, by the study's numbers for them.
const phases = Object.fromEntries([[studyPhase.fire, 'fire'], [studyPhase.zoom, 'zoom'],
  [studyPhase.endScreen, 'end screen']]);
const heatViews = ['off', 'grey', 'false colour'];
// What a finger (or a pen) does on the picture: points, or paints as the
// mouse's left or right button does.
const hands = ['off', 'heat', 'clear'];

// What a test or a curious user reads: window.fireintro.study.
const status = {
  state: 'loading',   // loading, running, left
  frame: 0,           // the frame shown
  reached: 0,         // the furthest frame shown
  phase: 'fire',
  paused: false,
  speed: 1,           // of the nominal rate
  heat: 'off',
  controlToShownMs: null,  // the latest frame-moving control to its picture
  sound: 'silent',    // playing (the clock at full speed) or silent
  help: false,        // the keys' help is open
  stepsOff: [],       // the fire's steps the experiment leaves out of the next frame, by name
  hand: 'off',        // a finger's stroke: off (it points), heat or clear
};

let core = null;        // the study module's instance
let canvas = null;      // the page's canvas
let context = null;
const queue = [];       // controls for the core's next look
let wake = null;        // resumes the core's wait
let timer = 0;
let heat = 0;
let hand = 0;           // of hands
let pointer = [-1, -1];
let controlAt = null;   // when the latest frame-moving control was given
let bar = null;
let currentSound = () => null;  // the page's sound card (sound.js), or one that makes none
let pageActions = {};   // the page's own: save the picture, full screen
let text = null;        // the figures as text: { panel, magnifier, help }
let yielding = null;    // a MessageChannel: short waits give way to the page through it
let waitUntil = 0;      // when a short wait ends
let yieldedAt = 0;      // when the study last gave way to the page
const runWithoutYielding = 8;  // ms
const shortestTimer = 5;       // ms: a timer nested in timers waits 4 ms at the least
let soundPlays = false;
let songPosted = 0;     // what the card was last told: 1 playing, 2 fading, 3 stopped

// The sound follows the study clock: at full speed the card is brought to
// the song's place a little before the frame and plays up to the frame
// unheard, then on from there; otherwise it is silent, its clock standing.
function studySound(plays, place, unheardFrames) {
  soundPlays = plays;
  status.sound = plays ? 'playing' : 'silent';
  const sound = currentSound();
  if (!sound) return;
  if (!plays) {
    sound.pause();
    return;
  }
  sound.reset();
  sound.seek(place, unheardFrames);
  songPosted = 1;
  followSong();
  sound.resume();
}

// While it plays on, the song's fade and end as the intro calls them.
function followSong() {
  const sound = currentSound();
  if (!soundPlays || !sound) return;
  const song = core._web_study_song();
  if (song === 2 && songPosted === 1) sound.fade();
  if (song === 3 && songPosted !== 3) sound.stop();
  if (song >= 2) songPosted = song;
}

function wakeNow() {
  clearTimeout(timer);
  const resume = wake;
  wake = null;
  if (resume) resume();
}

// A scrubber drag gives many jumps: only the latest waits its turn, and a
// redraw waits once.
function send(kind, frame = 0) {
  if (kind === control.jump || kind === control.redraw) {
    const same = queue.findIndex((c) => c.kind === kind);
    if (same >= 0) queue.splice(same, 1);
  }
  if (![control.redraw, control.pause, control.slower, control.faster, control.paint, control.stepSwitch].includes(kind))
    controlAt = performance.now();
  queue.push({ kind, frame });
  if (wake) wakeNow();
}

function present() {
  const width = core._web_study_width(), height = core._web_study_height();
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, core._web_study_pixels(), width * height * 4);
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
}

function shown(frame) {
  present();
  followSong();
  status.frame = frame;
  status.reached = core._web_study_reached();
  status.phase = phases[core._web_study_phase()];
  status.paused = core._web_study_paused() !== 0;
  const slowdown = core._web_study_slowdown();
  status.speed = 2 ** -slowdown;
  if (controlAt !== null && !queue.length) {
    status.controlToShownMs = performance.now() - controlAt;
    controlAt = null;
  }
  if (bar) {
    bar.scrubber.max = String(Math.max(1, status.reached));
    bar.scrubber.value = String(frame);
    bar.label.textContent = `frame ${frame} (${status.phase}), ${status.paused ? 'paused' : 'running'} at ` +
      (slowdown >= 0 ? `1/${2 ** slowdown}` : `${2 ** -slowdown}×`);
  }
  status.stepsOff = fireSteps.filter((_, step) => core._web_study_steps_off() & (1 << step));
  for (const [step, b] of (bar?.steps ?? []).entries())
    b.setAttribute('aria-pressed', String(status.stepsOff.includes(fireSteps[step])));
  if (text) showText();
}

// The module's text `which` (0 the panel, 1 the magnifier, 2 the keys' help)
// as lines.
function moduleText(which) {
  const start = core._web_study_text(which), bytes = core._web_study_text_bytes(which);
  const lines = new TextDecoder().decode(core.HEAPU8.subarray(start, start + bytes)).split('\n');
  lines.pop();
  return lines;
}

// The figures as text, for reading at any size and for a screen reader:
// it reads them as they stand still (paused), not at 70 changes a second.
function showText() {
  const panel = moduleText(0).join('\n');
  const magnifier = moduleText(1).join('\n') || (status.phase === 'end screen'
    ? 'Point at (or touch) a character cell of the end screen for its code, attribute and glyph.'
    : 'Point at (or touch) the fire for the magnifier: the cell and how its next value is made.');
  if (text.panel.textContent !== panel) text.panel.textContent = panel;
  if (text.magnifier.textContent !== magnifier) text.magnifier.textContent = magnifier;
  const live = status.paused || status.phase === 'end screen' ? 'polite' : 'off';
  if (text.section.getAttribute('aria-live') !== live) text.section.setAttribute('aria-live', live);
  showHistory();
}

// The pointed cell's heat over the last frames as a table, a frame a row;
// it is read when asked for, not as it changes. Playing, it is written
// a few times a second: all its rows move every frame, and laying the
// table out anew at 70 frames a second would cost more than the rest of
// the page's frame (the picture's plot shows the history live).
let historyShown = null;
let historyAt = -Infinity;  // when the table was last written, playing
const historyEvery = 250;   // ms, playing
function showHistory() {
  const now = performance.now();
  if (!status.paused && now - historyAt < historyEvery) return;
  historyAt = status.paused ? -Infinity : now;
  const lines = moduleText(3);
  const key = lines.join('\n');
  if (key === historyShown) return;
  historyShown = key;
  const { history } = text;
  history.hint.hidden = lines.length > 0;
  history.table.hidden = !lines.length;
  history.caption.textContent = lines.length ? `Cell ${lines[0]}: the heat each frame found there, oldest first` : '';
  // The rows stay, and only the cells whose text changed are written.
  const body = history.body;
  for (const [i, line] of lines.slice(1).entries()) {
    const row = body.rows[i] ?? body.insertRow();
    for (const [j, value] of line.split('\t').entries()) {
      const cell = row.cells[j] ?? row.insertCell();
      if (cell.textContent !== value) cell.textContent = value;
    }
  }
  while (body.rows.length > Math.max(lines.length - 1, 0)) body.deleteRow(-1);
}

function setView() {
  status.heat = heatViews[heat];
  core._web_study_view(heat, pointer[0], pointer[1]);
  send(control.redraw);
}

// The pointer or a finger over the canvas, in study picture pixels.
function point(clientX, clientY) {
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((clientX - r.left) * canvas.width / r.width);
  const y = Math.floor((clientY - r.top) * canvas.height / r.height);
  pointer = x >= 0 && y >= 0 && x < canvas.width && y < canvas.height ? [x, y] : [-1, -1];
  setView();
}

// The experiment's hand: a held left mouse button paints the pointed cells
// white hot, the right one clears them, between frames; a finger or a pen
// does what the hand button chose.
function paint(event) {
  if (status.state !== 'running') return;
  let hot;
  if (event.pointerType === 'mouse') {
    if (!(event.buttons & 3)) return;
    hot = (event.buttons & 1) !== 0;
  } else {
    if (!hand || !(event.buttons & 1)) return;
    event.preventDefault();
    hot = hands[hand] === 'heat';
  }
  point(event.clientX, event.clientY);
  const cell = core._web_study_cell_at(pointer[0], pointer[1]);
  if (cell >= 0) send(control.paint, cell * studyPaintHeats + (hot ? studyPaintHeats - 1 : 0));
}

function nextHand() {
  hand = (hand + 1) % hands.length;
  status.hand = hands[hand];
  const b = bar.hand;
  b.setAttribute('aria-pressed', String(hand !== 0));
  b.lastChild.textContent = hand ? `Hand: ${hands[hand]}` : 'Hand';
  b.setAttribute('aria-label', `${b.title}; now ${hand ? `it paints: ${hands[hand]}` : 'it points'}`);
}

// 1 to 4: a step of the fire off from the next frame, or on again.
const stepKeys = { 1: 0, 2: 1, 3: 2, 4: 3 };

// The keys of the study's help (its table in the module), by the key's
// name; a letter's with Shift goes the other way.
const keyControls = {
  ' ': control.pause, ArrowRight: control.forward, '.': control.forward, ArrowLeft: control.back,
  ',': control.back, Home: control.first, '[': control.slower, ']': control.faster, Enter: control.introKey,
  Escape: control.leave, Backspace: control.takeBackKey,
  m: control.nextStamp, M: control.previousStamp, j: control.nextSparkJump, J: control.previousSparkJump,
  p: control.nextPhase, P: control.previousPhase, x: control.exactRun, X: control.exactRun,
};
// Held, these go on and on; a held key waits for its last step to be shown.
const repeating = new Set([control.forward, control.back, control.nextStamp, control.previousStamp,
  control.nextSparkJump, control.previousSparkJump]);

function nextHeatView() {
  heat = (heat + 1) % heatViews.length;
  setView();
}

function toggleHelp(open = text.help.hidden) {
  text.help.hidden = !open;
  status.help = open;
}

// G, or the go-to field: its number, then Enter, is a jump there.
// A jump runs the intro there without giving way to the page: about a second
// for 100,000 frames, which also take 17 MB of checkpoints.
const furthestGoTo = 100000;
function goTo() {
  const field = bar.goTo;
  const frame = Math.min(Math.floor(Number(field.value)), furthestGoTo);
  if (frame >= 1) send(control.jump, frame);
  field.value = '';
  field.blur();
}

function onGoToKey(event) {
  event.stopImmediatePropagation();
  if (event.key === 'Enter') {
    event.preventDefault();
    goTo();
  } else if (event.key === 'Escape') {
    event.preventDefault();
    bar.goTo.value = '';
    bar.goTo.blur();
  }
}

function onKey(event) {
  if (status.state !== 'running' || event.ctrlKey || event.metaKey) return;
  if (event.target === bar?.goTo) return onGoToKey(event);
  const letter = event.key.length === 1 ? event.key.toLowerCase() : '';
  const take = () => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  if (event.altKey) {
    // As in the window: Alt+S keeps the picture, Alt+Enter fills the screen.
    if (event.code === 'KeyS' || event.key === 'Enter') {
      take();
      if (!event.repeat) (event.key === 'Enter' ? pageActions.fullScreen : pageActions.savePicture)?.();
    }
    return;
  }
  if (letter === 'h' || letter === '?' || letter === 'g') {
    take();
    if (event.repeat) return;
    if (letter === 'h') nextHeatView();
    else if (letter === '?') toggleHelp();
    else bar.goTo.focus();
    return;
  }
  if (event.key === 'Escape' && !text.help.hidden) {
    take();
    return toggleHelp(false);  // Esc closes the help before it leaves
  }
  if (stepKeys[event.key] !== undefined) {
    take();
    if (!event.repeat) switchStep(stepKeys[event.key]);
    return;
  }
  const kind = keyControls[event.key];
  if (kind === undefined) return;
  take();
  if (event.repeat && (!repeating.has(kind) || queue.some((c) => c.kind === kind))) return;
  send(kind);
}

function switchStep(step) {
  send(control.stepSwitch, step);
}

const svgNs = 'http://www.w3.org/2000/svg';
// A button's picture: a path in a 24 x 24 box, drawn in the text's colour.
function icon(path) {
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '20');
  svg.setAttribute('height', '20');
  svg.setAttribute('aria-hidden', 'true');
  const shape = document.createElementNS(svgNs, 'path');
  shape.setAttribute('d', path);
  shape.setAttribute('fill', 'currentColor');
  svg.append(shape);
  return svg;
}
const icons = {
  pause: 'M3 4l9 8-9 8z M14 5h3v14h-3z M19 5h3v14h-3z',
  first: 'M4 5h3v14H4z M20 5v14L9 12z',
  back: 'M17 5v14L6 12z',
  forward: 'M7 5v14l11-7z',
  before: 'M16 4l2 2-6 6 6 6-2 2-8-8z',
  after: 'M8 4l8 8-8 8-2-2 6-6-6-6z',
};

// A button of the bar: its label's parts (text, or an icon's name), what it
// does in words with its key, and its action.
function button(parts, title, onClick, id) {
  const b = document.createElement('button');
  b.type = 'button';
  if (id) b.id = id;
  for (const part of parts) b.append(icons[part] ? icon(icons[part]) : document.createTextNode(part));
  b.title = title;
  b.setAttribute('aria-label', title);
  b.className = 'study-button';
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
    b.blur();
  });
  return b;
}

// The study's look: the picture at the top left, the bar and the figures
// as text under it (a phone held upright) or beside it.
const studyStyle = `
body.studying { --study-w: min(100vw, calc(100vh * 4 / 3)); }
@media (orientation: landscape) { body.studying { --study-w: min(calc(100vw - 22rem), calc(100vh * 4 / 3)); } }
body.studying #stage { inset: 0 auto auto 0; width: var(--study-w); height: calc(var(--study-w) * 3 / 4); }
body.studying #screen { width: 100%; height: 100%; }
#study { position: fixed; left: 0; right: 0; bottom: 0; top: calc(var(--study-w) * 3 / 4); overflow-y: auto;
  background: #0c0604; color: #ddd; font: 14px/1.4 system-ui, sans-serif; }
@media (orientation: landscape) { #study { top: 0; left: var(--study-w); } }
#study-bar { position: sticky; top: 0; display: flex; flex-wrap: wrap; align-items: center; gap: 4px; padding: 4px;
  background: #1a0c06; }
.study-button, #study-goto { min-width: 44px; min-height: 44px; box-sizing: border-box; margin: 0; padding: 0 8px;
  display: inline-flex; align-items: center; justify-content: center; gap: 2px; color: #eee; background: #332;
  border: 1px solid #664; border-radius: 4px; font: inherit; }
#study-goto { width: 7.5em; background: #221; }
.study-button:focus-visible, #study-goto:focus-visible { outline: 2px solid #fff; outline-offset: 1px; }
#study-scrubber { flex: 1 1 12em; min-height: 44px; accent-color: #ff9c2a; }
#study-label { flex: 1 1 100%; }
#study-text pre { margin: 0; padding: 6px 8px; font: 13px/1.35 ui-monospace, 'DejaVu Sans Mono', monospace;
  white-space: pre-wrap; user-select: text; -webkit-user-select: text; }
#study-text h2, #study-history-section h2 { margin: 6px 8px 0; font-size: 14px; color: #ffb347; }
.study-button[aria-pressed="true"] { background: #7a2a10; border-color: #ff9c2a; }
body.studying #screen { touch-action: none; }
#study-history-hint { margin: 0; padding: 6px 8px; }
#study-history caption { text-align: left; padding: 4px 0; }
#study-history { margin: 0 8px 8px; border-collapse: collapse; font: 13px/1.35 ui-monospace, 'DejaVu Sans Mono', monospace;
  user-select: text; -webkit-user-select: text; }
#study-history[hidden] { display: none; }
#study-history th { text-align: left; color: #ffb347; font-weight: normal; }
#study-history td, #study-history th { padding: 0 10px 0 0; }
#study-history td:nth-child(-n+2) { text-align: right; }
#study-help { position: fixed; inset: 0; z-index: 2; overflow-y: auto; background: rgba(0, 0, 0, 0.85); }
#study-help[hidden] { display: none; }
#study-help table { margin: 1em auto; border-collapse: collapse; font-size: 15px; }
#study-help td { padding: 3px 10px; vertical-align: top; }
#study-help td:first-child { color: #ffb347; white-space: nowrap; }
`;

// The bar, the figures as text, and the keys' help (hidden).
function makeStudyArea() {
  const style = document.createElement('style');
  style.textContent = studyStyle;
  document.head.append(style);
  document.body.classList.add('studying');
  const area = document.createElement('div');
  area.id = 'study';
  const div = document.createElement('div');
  div.id = 'study-bar';
  div.setAttribute('role', 'toolbar');
  div.setAttribute('aria-label', 'Study controls');
  area.addEventListener('click', (event) => event.stopPropagation());
  area.addEventListener('pointerdown', (event) => event.stopPropagation());
  const scrubber = document.createElement('input');
  scrubber.type = 'range';
  scrubber.id = 'study-scrubber';
  scrubber.min = '1';
  scrubber.max = '1';
  scrubber.value = '1';
  scrubber.title = 'The frames reached so far: drag to jump';
  scrubber.setAttribute('aria-label', 'Frame, among those reached so far');
  scrubber.addEventListener('input', () => send(control.jump, Number(scrubber.value)));
  const goToField = document.createElement('input');
  goToField.id = 'study-goto';
  goToField.type = 'text';
  goToField.inputMode = 'numeric';
  goToField.autocomplete = 'off';
  goToField.placeholder = 'frame';
  goToField.title = `Go to a frame, 1 to ${furthestGoTo} (G, a number, Enter)`;
  goToField.setAttribute('aria-label', goToField.title);
  const label = document.createElement('span');
  label.id = 'study-label';
  const buttons = [
    [['pause'], 'Pause or run (Space)', control.pause, 'study-pause'],
    [['first'], 'Frame 1 (Home)', control.first, 'study-first'],
    [['back'], 'A frame back (← or ,)', control.back, 'study-back'],
    [['forward'], 'A frame on (→ or .)', control.forward, 'study-forward'],
    [['½×'], 'Half the speed ([)', control.slower, 'study-slower'],
    [['2×'], 'Double the speed, up to 32×, silent above 1× (])', control.faster, 'study-faster'],
    [['Key'], 'A key for the intro after this frame (Enter)', control.introKey, 'study-key'],
    [['Take back'], 'Take the intro\'s last key back (Backspace)', control.takeBackKey, 'study-take-back'],
    [['before', 'Msg'], 'The previous message stamp (Shift+M)', control.previousStamp, 'study-previous-stamp'],
    [['Msg', 'after'], 'The next message stamp (M)', control.nextStamp, 'study-next-stamp'],
    [['before', 'Spark'], 'The previous spark jump (Shift+J)', control.previousSparkJump, 'study-previous-spark'],
    [['Spark', 'after'], 'The next spark jump (J)', control.nextSparkJump, 'study-next-spark'],
    [['before', 'Phase'], 'The start of this phase, or of the one before (Shift+P)', control.previousPhase,
      'study-previous-phase'],
    [['Phase', 'after'], 'The next phase (P)', control.nextPhase, 'study-next-phase'],
  ].map(([parts, title, kind, id]) => button(parts, title, () => send(kind), id));
  // The experiments: the steps off and on, a finger's hand, and back.
  const steps = fireSteps.map((name, step) => {
    const b = button([`${name[0].toUpperCase()}${name.slice(1)} off`],
      `Experiment: the ${name} step off from the next frame, or on again (${step + 1})`, () => switchStep(step),
      `study-step-${name}`);
    b.setAttribute('aria-pressed', 'false');
    return b;
  });
  const handButton = button(['Hand'], 'Experiment: a finger on the picture paints heat, then clears it, then points ' +
    '(the mouse: left and right button)', nextHand, 'study-hand');
  handButton.setAttribute('aria-pressed', 'false');
  const plainRun = button(['Plain run'], 'End the experiment: the plain run again (X)', () => send(control.exactRun),
    'study-plain-run');
  const go = button(['Go'], 'Go to the frame typed', goTo, 'study-go');
  const heatButton = button(['Heat'], 'The heat view: grey, false colour, off (H)', nextHeatView, 'study-heat');
  const helpButton = button(['?'], 'Every key (?)', () => toggleHelp(), 'study-help-button');
  const save = button(['Save'], 'Save the picture (Alt+S)', () => pageActions.savePicture?.(), 'study-save');
  const leave = button(['Leave'], 'Leave study mode (Esc)', () => send(control.leave), 'study-leave');
  div.append(...buttons, goToField, go, heatButton, ...steps, handButton, plainRun, helpButton, save, leave, scrubber,
    label);

  const section = document.createElement('section');
  section.id = 'study-text';
  section.setAttribute('aria-label', 'The figures of the frame shown');
  section.setAttribute('aria-live', 'off');
  const heading = (words) => {
    const h = document.createElement('h2');
    h.textContent = words;
    return h;
  };
  const panel = document.createElement('pre');
  panel.id = 'study-panel';
  const magnifier = document.createElement('pre');
  magnifier.id = 'study-magnifier';
  section.append(heading('Panel'), panel, heading('Magnifier'), magnifier);
  const historySection = document.createElement('section');
  historySection.id = 'study-history-section';
  historySection.setAttribute('aria-label', 'The pointed cell\'s heat over the last frames');
  const historyHint = document.createElement('p');
  historyHint.id = 'study-history-hint';
  historyHint.textContent = 'Point at (or touch) the fire for a cell\'s heat over the last 64 frames.';
  const historyTable = document.createElement('table');
  historyTable.id = 'study-history';
  historyTable.hidden = true;
  const historyCaption = historyTable.createCaption();
  const head = historyTable.createTHead().insertRow();
  for (const words of ['Frame', 'Heat', 'Next value made by']) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = words;
    head.append(th);
  }
  const historyBody = historyTable.createTBody();
  historySection.append(heading('Cell history'), historyHint, historyTable);
  area.append(div, section, historySection);

  const help = document.createElement('div');
  help.id = 'study-help';
  help.hidden = true;
  help.setAttribute('role', 'dialog');
  help.setAttribute('aria-label', 'Study mode\'s keys');
  const table = document.createElement('table');
  for (const line of moduleText(2)) {
    const [keys, does] = line.split('\t');
    const row = table.insertRow();
    row.insertCell().textContent = keys;
    row.insertCell().textContent = does;
  }
  const close = button(['Close'], 'Close the keys (? or Esc)', () => toggleHelp(false), 'study-help-close');
  help.append(heading('Study mode\'s keys'), table, close);
  help.addEventListener('click', (event) => event.stopPropagation());
  document.body.append(area, help);
  text = { section, panel, magnifier, help, history: { hint: historyHint, caption: historyCaption, table: historyTable,
    body: historyBody } };
  return { div: area, scrubber, label, goTo: goToField, help, style, steps, hand: handButton };
}

// Starts study mode on the page's `canvas` at `fps`, once its module has
// loaded with `loadModule` (the promise fails if it cannot): `sound()` is
// the page's sound card as it is now; the study's status goes into
// `pageStatus.study`; `onLeave` runs once the study is left, `onProblem`
// with a line if the study stops.
// `actions` are the page's own: savePicture() and fullScreen().
export async function startStudy({ canvas: pageCanvas, pageStatus, loadModule, sound, fps, actions = {}, onLeave,
  onProblem }) {
  pageActions = actions;
  canvas = pageCanvas;
  context = canvas.getContext('2d', { alpha: false });
  pageStatus.study = status;
  core = await instantiateWasm(await loadModule('study-core'));
  currentSound = sound;
  status.state = 'running';
  core.page = {
    studyWait(timeoutMs, wakeUp) {
      if (queue.length) return wakeUp();
      // Above 1x most waits are for no time or for less than the 4 ms a
      // timer holds at the least: those go on at once, giving way to the
      // page every few milliseconds, or wait in messages to themselves.
      const now = performance.now();
      if (timeoutMs <= 0 && now - yieldedAt < runWithoutYielding) return wakeUp();
      wake = wakeUp;
      yieldedAt = now;
      if (timeoutMs < shortestTimer) {
        waitUntil = now + timeoutMs;
        yielding.port2.postMessage(0);
      } else {
        timer = setTimeout(wakeNow, timeoutMs);
      }
    },
    studyNextControl: () => queue.shift(),
    studyShown: shown,
    studySound,
  };
  yielding = new MessageChannel();
  yielding.port1.onmessage = () => {
    if (!wake) return;
    if (performance.now() >= waitUntil) wakeNow();
    else yielding.port2.postMessage(0);
  };
  bar = makeStudyArea();
  window.addEventListener('keydown', onKey, true);
  // A hidden tab pauses the study, and with it the sound.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && status.state === 'running' && !status.paused) send(control.pause);
  });
  canvas.addEventListener('mousemove', (event) => point(event.clientX, event.clientY));
  canvas.addEventListener('pointerdown', paint);
  canvas.addEventListener('pointermove', paint);
  canvas.addEventListener('contextmenu', (event) => event.preventDefault());
  canvas.addEventListener('mouseleave', () => {
    pointer = [-1, -1];
    setView();
  });
  canvas.addEventListener('touchstart', (event) => point(event.touches[0].clientX, event.touches[0].clientY),
    { passive: true });
  canvas.addEventListener('touchmove', (event) => {
    event.preventDefault();
    point(event.touches[0].clientX, event.touches[0].clientY);
  }, { passive: false });
  core.ccall('web_study', null, ['number'], [fps], { async: true }).then(() => {
    status.state = 'left';
    currentSound()?.pause();
    window.removeEventListener('keydown', onKey, true);
    bar.div.remove();
    bar.help.remove();
    bar.style.remove();
    document.body.classList.remove('studying');
    onLeave();
  }, (error) => onProblem(`Study mode stopped: ${error.message || error}`));
}
