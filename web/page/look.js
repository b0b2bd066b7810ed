// The monitor's look in the page: the CRT drawn by WebGL2 from the very
// shaders the desktop window compiles (the core hands their text over),
// over the picture the core put on the page's canvas; and the scalings.
// Plain functions: the page's main calls them, nothing runs on import.

export const looks = ['plain', 'crt', 'crt-flat'];
export const scalings = ['sharp', 'integer', 'nearest'];

// ?look= and ?scale= of the address, as on the command line: { look, scale,
// given } (given: the pairs a link to the run carries) or { error }.
export function parseLook(search) {
  const params = new URLSearchParams(search);
  const chosen = { look: 'plain', scale: 'sharp', given: [] };
  for (const [name, allowed, key] of [['look', looks, 'look'], ['scale', scalings, 'scale']]) {
    const values = params.getAll(name);
    if (values.length > 1) return { error: `${name} is given more than once` };
    if (values.length === 0) continue;
    if (!allowed.includes(values[0])) {
      return { error: `bad value for ${name}: '${values[0]}' (${allowed.slice(0, -1).join(', ')} or ${allowed.at(-1)})` };
    }
    chosen[key] = values[0];
    chosen.given.push([name, values[0]]);
  }
  return { options: chosen };
}

// The pairs a link carries for a choice made on the page.
export function lookLink(choice) {
  const pairs = [];
  if (choice.look !== 'plain') pairs.push(['look', choice.look]);
  if (choice.scale !== 'sharp') pairs.push(['scale', choice.scale]);
  return pairs;
}

import { loadWasmModule } from './load.js';
import { instantiateWasm } from './machine.js';

// The look's module (web/core/web_look.cpp), made from its compiled
// module: { create, module } as the page's loader gives them.
export const makeLookCore = instantiateWasm;

// The page's look module, fetched when first needed and kept in `page`
// (page.lookModule: the compiled one, for the video worker).
export function loadLookCore(page) {
  page.lookCore ??= loadWasmModule('look-core').then((loaded) => {
    page.lookModule = loaded;
    return makeLookCore(loaded);
  });
  return page.lookCore;
}

// Whether a choice is the plain picture as it always was.
export const plainChoice = ({ look, scale }) => look === 'plain' && scale !== 'integer';

// The shaders' text from the look's module, read from its memory.
export function crtShaders(core) {
  return [0, 1, 2].map((which) => {
    const at = core._web_crt_shader(which), bytes = core.HEAPU8;
    let end = at;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(at, end));
  });
}

// Scan lines a picture row is drawn on (the window's rule: 400 lines).
const lineRows = (height) => Math.max(1, Math.floor(400 / Math.max(height, 1)));

function compile(gl, kind, source) {
  const shader = gl.createShader(kind);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) || 'no log');
  return shader;
}

function program(gl, vertex, fragment) {
  const p = gl.createProgram();
  gl.attachShader(p, compile(gl, gl.VERTEX_SHADER, vertex));
  gl.attachShader(p, compile(gl, gl.FRAGMENT_SHADER, fragment));
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p) || 'no log');
  return p;
}

function nearestTexture(gl) {
  const t = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, t);
  for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
    [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, name, value);
  return t;
}

// A WebGL2 renderer of the look on `target` (a canvas or an
// OffscreenCanvas). Throws with the reason (and the driver's words) when
// the browser has no WebGL2 or will not take the shaders.
export function crtRenderer(target, [vertex, glowSource, lookSource]) {
  // The drawing buffer is not kept past the task that draws it (so the
  // browser swaps buffers rather than copying one every frame): read() reads
  // it in the same task as draw().
  const gl = target.getContext('webgl2', { alpha: false, antialias: false, preserveDrawingBuffer: false });
  if (!gl) throw new Error('this browser has no WebGL2');
  const glow = program(gl, vertex, glowSource);
  const look = program(gl, vertex, lookSource);
  const picture = nearestTexture(gl), blurred = nearestTexture(gl);
  const framebuffer = gl.createFramebuffer();
  const at = (name) => gl.getUniformLocation(look, name);
  const uniforms = { rect: at('rect'), targetHeight: at('target_height'), lineRows: at('line_rows'),
    curved: at('curved') };
  gl.useProgram(glow);
  gl.uniform1i(gl.getUniformLocation(glow, 'picture'), 0);
  gl.useProgram(look);
  gl.uniform1i(at('picture'), 0);
  gl.uniform1i(at('glow'), 1);
  let size = [0, 0];
  // Draws `source` (ImageData or a canvas) in the look into `rect`
  // ([x, y from the top, width, height]) of the target, black around it.
  function draw(source, curved, rect) {
    const width = source.width, height = source.height;
    gl.activeTexture(gl.TEXTURE0);
    // The textures are made once for each picture size; each picture then
    // only replaces the picture texture's pixels.
    if (size[0] !== width || size[1] !== height) {
      gl.bindTexture(gl.TEXTURE_2D, blurred);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, blurred, 0);
      gl.bindTexture(gl.TEXTURE_2D, picture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      size = [width, height];
    }
    // The picture on unit 0, where both passes read it.
    gl.bindTexture(gl.TEXTURE_2D, picture);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, source);
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.viewport(0, 0, width, height);
    gl.useProgram(glow);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, target.width, target.height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, blurred);
    gl.activeTexture(gl.TEXTURE0);
    gl.useProgram(look);
    gl.uniform4i(uniforms.rect, ...rect);
    gl.uniform1i(uniforms.targetHeight, target.height);
    gl.uniform1i(uniforms.lineRows, lineRows(height));
    gl.uniform1i(uniforms.curved, curved ? 1 : 0);
    gl.viewport(rect[0], target.height - rect[1] - rect[3], rect[2], rect[3]);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
  // The target's pixels, top row first, RGBA.
  function read() {
    const w = target.width, h = target.height, rows = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, rows);
    const out = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; ++y) out.set(rows.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
    return out;
  }
  return { draw, read, renderer: gl.getParameter(gl.RENDERER) };
}

// The look's CPU path, the desktop's: `rgba` (width x height) in a look and
// a scaling as out_width x out_height RGBA bytes (a view into the module).
export function paintLook(core, rgba, width, height, look, scale, outWidth, outHeight) {
  core.HEAPU8.set(rgba.subarray(0, width * height * 4), core._web_look_input());
  const at = core._web_paint_look(looks.indexOf(look), scalings.indexOf(scale), width, height, outWidth, outHeight);
  return core.HEAPU8.subarray(at, at + outWidth * outHeight * 4);
}

// Where the picture goes in a box of width x height device pixels: the
// desktop's own rule (look/look.h), asked of the look's module.
export function pictureRect(core, scale, width, height, boxWidth, boxHeight) {
  const r = core._web_picture_rect(scalings.indexOf(scale), width, height, boxWidth, boxHeight);
  const words = new Int32Array(core.HEAPU8.buffer, r, 4);
  return [words[0], words[1], words[2], words[3]];
}

// The 4:3 box the picture fills in a window of width x height CSS pixels.
export function box(width, height) {
  const w = Math.min(width, (height * 4) / 3), h = Math.min(height, (width * 3) / 4);
  return [w, h];
}

// The page's screen in the look chosen, drawn again (at the next animation
// frame, once) whenever `redraw` is called: by the page after it puts a
// picture on `screen` (the core's, 2D), on a resize and on a new choice.
// `crt` is the WebGL2 canvas, `sharp` a 2D one for the plain sharp scaling
// (whole multiples drawn there, the browser's bilinear to the box) and for
// the CPU's CRT. The look's module comes from `loadLookCore` when first
// needed. Study mode shows its own picture, plain.
export function startLook({ screen, crt, sharp, status, choice, loadLookCore, say }) {
  const state = { choice, core: null, loading: null, renderer: null, failed: false, pending: false, dirty: false,
    redraw };
  status.lookDraws = 0;  // pictures drawn in the look by WebGL2 or the CPU
  const draw2d = sharp.getContext('2d', { alpha: false });
  // While pictures keep coming the frame stays asked for from one animation
  // frame to the next: a picture put by the page's own animation-frame
  // callback is then drawn in that same frame, where asking for a frame
  // from inside that callback would wait for the next one and draw every
  // other picture only.
  function redraw() {
    state.dirty = true;
    if (state.pending) return;
    state.pending = true;
    requestAnimationFrame(frame);
  }
  function frame() {
    if (!state.dirty) {
      state.pending = false;
      return;
    }
    state.dirty = false;
    requestAnimationFrame(frame);
    const { look, scale } = state.choice;
    const studying = status.state === 'study';
    const wantCrt = !studying && look !== 'plain';
    if ((wantCrt || scale === 'integer') && !state.core) {
      state.loading ??= loadLookCore().then((core) => { state.core = core; redraw(); }, (error) => {
        status.look = `plain: ${error.message || error}`;
        say(`The look could not be loaded (${error.message || error}): the picture stays plain.`);
      });
      return;
    }
    const ratio = devicePixelRatio || 1;
    const [cssWidth, cssHeight] = box(innerWidth, innerHeight);
    const width = Math.round(cssWidth * ratio), height = Math.round(cssHeight * ratio);
    if (wantCrt && !state.renderer && !state.failed) {
      try {
        state.renderer = crtRenderer(crt, crtShaders(state.core));
        status.look = `webgl2: ${state.renderer.renderer}`;
      } catch (error) {
        state.failed = true;
        status.look = `cpu: ${error.message || error}`;
        say(`The CRT look is drawn on the CPU: ${error.message || error}.`);
      }
    }
    const showCrt = wantCrt && state.renderer;
    const showCpu = wantCrt && !state.renderer;
    const showSharp = !studying && !wantCrt && scale === 'sharp';
    crt.hidden = !showCrt;
    sharp.hidden = !showSharp && !showCpu;
    screen.style.visibility = showCrt || showSharp || showCpu ? 'hidden' : '';
    const scaling = scale === 'nearest' ? 'sharp' : scale;  // the CRT has no pixels to take the nearest of
    if (showCrt) {
      if (crt.width !== width || crt.height !== height) {
        crt.width = width;
        crt.height = height;
      }
      state.renderer.draw(screen, look === 'crt', pictureRect(state.core, scaling, screen.width, screen.height, width, height));
      ++status.lookDraws;
    } else if (showCpu) {
      if (sharp.width !== width || sharp.height !== height) {
        sharp.width = width;
        sharp.height = height;
      }
      const picture = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
      const out = paintLook(state.core, picture, screen.width, screen.height, look, scaling, width, height);
      draw2d.putImageData(new ImageData(out.slice(), width, height), 0, 0);
      ++status.lookDraws;
    } else if (showSharp) {
      // The largest whole multiple on each axis, then the browser's bilinear.
      const fx = Math.max(1, Math.floor(width / screen.width)), fy = Math.max(1, Math.floor(height / screen.height));
      if (sharp.width !== screen.width * fx || sharp.height !== screen.height * fy) {
        sharp.width = screen.width * fx;
        sharp.height = screen.height * fy;
      }
      draw2d.imageSmoothingEnabled = false;
      draw2d.drawImage(screen, 0, 0, sharp.width, sharp.height);
    }
    // Integer scaling: the screen at its whole multiples, in CSS pixels.
    if (!studying && !wantCrt && scale === 'integer') {
      const r = pictureRect(state.core, 'integer', screen.width, screen.height, width, height);
      screen.style.width = `${r[2] / ratio}px`;
      screen.style.height = `${r[3] / ratio}px`;
    } else {
      screen.style.width = '';
      screen.style.height = '';
    }
  }
  redraw();
  return state;
}
