// The page's elements by id, and the lines it shows: a problem, a note, the
// canvas's label for what it shows. Touches the document only when called.
export const byId = (id) => document.getElementById(id);
export const show = (id) => { byId(id).hidden = false; };
export const hide = (id) => { byId(id).hidden = true; };

// A reason cut to one short line.
export const cut = (text) => (String(text).length > 80 ? `${String(text).slice(0, 80)}…` : String(text));

const labels = {
  loading: 'fireintro, loading', ready: 'A still of the fire, with a message burning in it',
  running: 'The intro: a fire burning, with messages burned into it, then a zoom into the flames',
  end: 'The end screen: a text-mode screen with a prompt', failed: 'fireintro could not start',
  study: 'Study mode: the intro frame by frame, with the figures that make it',
};

// The canvas's label, for the page's state.
export function updateLabel(page) {
  page.view.canvas.setAttribute('aria-label', labels[page.status.state]);
}

// A problem that stops the page.
export function showProblem(page, line) {
  const problem = byId('problem');
  problem.textContent = line;
  problem.hidden = false;
  hide('loading');
  page.status.state = 'failed';
  updateLabel(page);
}

// A note for `ms` (0: until another replaces it).
export function showNote(page, line, ms = 6000) {
  const note = byId('note');
  note.textContent = line;
  note.hidden = false;
  clearTimeout(page.timers.note);
  if (ms) page.timers.note = setTimeout(() => { note.hidden = true; }, ms);
}
