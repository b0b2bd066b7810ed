// Study mode's entry from the page (study.js, loaded only for it), asked for
// by ?study or a Study button: its own module's driver on this canvas; the
// sound follows its clock. Leaving goes back to the page with the same options.
import { loadWasmModule } from './load.js';
import { linkWithoutStudy } from './options.js';
import { cut, showProblem } from './ui.js';

export async function enterStudy(page) {
  try {
    const { startStudy } = await import('./study.js');
    await startStudy({
      canvas: page.view.canvas, pageStatus: page.status, loadModule: loadWasmModule,
      sound: () => page.sound, fps: page.options.fps,
      onProblem: (line) => showProblem(page, line),
      onLeave: () => location.assign(linkWithoutStudy(location.pathname, location.search)),
    });
  } catch (error) {
    showProblem(page, `Study mode could not start: ${cut(error.message || error)}.`);
  }
}
