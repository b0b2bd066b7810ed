// Study mode's entry from the page (study.js, loaded only for it), asked for
// by ?study or a Study button: its own module's driver on this canvas; the
// sound follows its clock. Leaving goes back to the page with the same options.
import { toggleFullScreen } from './controls.js';
import { loadWasmModule } from './load.js';
import { linkWithoutStudy } from './options.js';
import { savePicture } from './save.js';
import { cut, showProblem } from './ui.js';

export async function enterStudy(page) {
  // The study's picture is shown plain, on the page's own canvas.
  page.look?.redraw();
  try {
    const { startStudy } = await import('./study.js');
    await startStudy({
      canvas: page.view.canvas, pageStatus: page.status, loadModule: loadWasmModule,
      sound: () => page.sound, fps: page.options.fps,
      actions: { savePicture: () => savePicture(page), fullScreen: toggleFullScreen },
      onProblem: (line) => showProblem(page, line),
      onLeave: () => location.assign(linkWithoutStudy(location.pathname, location.search)),
    });
  } catch (error) {
    showProblem(page, `Study mode could not start: ${cut(error.message || error)}.`);
  }
}
