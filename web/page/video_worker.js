// Saves a run as a WebM video, off the page's thread: a fresh core runs the
// intro again with the same keys after the same frames, as fast as the
// encoders take its frames; the song is rendered in lockstep by the page's
// own sound module (our player on DBOPL, as the worklet plays it); then
// three seconds of the end screen, as the desktop build's recordings end.
// Frames are the 4:3 picture at 1440 x 1080, nearest neighbour, 70 a second;
// WebCodecs encodes them (VP9, or VP8 where VP9 is missing) and the sound
// (Opus), and mediabunny puts both in a WebM file.
//
// In:  { coreModule (a compiled WebAssembly.Module), soundModule (bytes, or
//        null for a PC without a sound card), keys, volume }
// Out: { type: 'progress', share } ..., then { type: 'done', buffer, frames }
//      or { type: 'error', message }.
import createCore from './core.mjs';
import { loadSoundModule, SoundCard } from './audio/sound_card.js';
import { callPlayer, graphicsSize, instantiateWasm, nominalFps, scriptedRun, textSize } from './machine.js';
import { paintLook } from './look.js';
import { presentNearest, presentation } from './present.js';
import {
  AudioSample, AudioSampleSource, BufferTarget, Output, VideoSample, VideoSampleSource, WebMOutputFormat,
  canEncodeAudio, getFirstEncodableVideoCodec,
} from './mediabunny.mjs';

const fps = nominalFps;          // the video's rate is the intro's own
const sampleRate = 48000;
const endScreenSeconds = 3;       // as the desktop build's recordings
const zoomFrames = 129;           // frames from the key to the end screen, for the progress bar
const [textWidth, textHeight] = textSize, [graphicsWidth, graphicsHeight] = graphicsSize;
const videoBitrate = 24e6;
const audioBitrate = 128000;

async function save({ coreModule, soundModule, keys, volume, look = 'plain', scale = 'sharp', lookModule = null }) {
  const codec = await getFirstEncodableVideoCodec(['vp9', 'vp8'], { ...presentation, bitrate: videoBitrate });
  if (!codec) throw new Error('this browser encodes neither VP9 nor VP8');
  const withSound = soundModule !== null;
  if (withSound && !(await canEncodeAudio('opus', { numberOfChannels: 2, sampleRate, bitrate: audioBitrate })))
    throw new Error('this browser does not encode Opus');

  const core = await instantiateWasm({ create: createCore, module: coreModule });
  const card = withSound ? new SoundCard(await loadSoundModule(soundModule), sampleRate, true) : null;
  card?.volume(volume);

  const output = new Output({ format: new WebMOutputFormat(), target: new BufferTarget() });
  const video = new VideoSampleSource({ codec, bitrate: videoBitrate, keyFrameInterval: 2, latencyMode: 'realtime' });
  output.addVideoTrack(video, { frameRate: fps });
  const audio = withSound ? new AudioSampleSource({ codec: 'opus', bitrate: audioBitrate }) : null;
  if (audio) output.addAudioTrack(audio);
  await output.start();

  const picture = new Uint8ClampedArray(presentation.width * presentation.height * 4);
  let frames = 0;        // frames encoded
  let samples = 0;       // sample frames encoded
  let total = (keys.length ? keys[0] + zoomFrames : 0) + endScreenSeconds * fps;

  // The song up to the end of `frame`, in the module's largest blocks.
  async function soundUpTo(frame) {
    if (!card) return;
    const due = Math.round((frame * sampleRate) / fps);
    while (samples < due) {
      const count = Math.min(due - samples, card.maxFrames);
      const data = card.render(count).slice();
      const sample = new AudioSample({ data, format: 's16', numberOfChannels: 2, sampleRate, timestamp: samples / sampleRate });
      await audio.add(sample);
      sample.close();
      samples += count;
    }
  }

  // Saved as shown: a look or a scaling of its own goes through the look's
  // module, the desktop's CPU path.
  const { default: createLookCore } = lookModule ? await import('./look-core.mjs') : { default: null };
  const lookCore = lookModule ? await instantiateWasm({ create: createLookCore, module: lookModule }) : null;
  async function addFrame(rgba, width, height) {
    if (lookCore)
      picture.set(paintLook(lookCore, rgba, width, height, look, scale, presentation.width, presentation.height));
    else
      presentNearest(rgba, width, height, picture);
    const sample = new VideoSample(picture, { format: 'RGBX', codedWidth: presentation.width,
      codedHeight: presentation.height, timestamp: frames / fps, duration: 1 / fps });
    await video.add(sample);
    sample.close();
    frames += 1;
    await soundUpTo(frames);
    if (frames % 10 === 0) postMessage({ type: 'progress', share: Math.min(1, frames / Math.max(total, frames + 1)) });
  }

  const pixels = (count) => core.HEAPU8.subarray(core._web_pixels(), core._web_pixels() + count * 4);
  // A failed encode leaves the intro suspended: the wait ends on either.
  let fail = null;
  const failed = new Promise((resolve, reject) => { fail = reject; });
  core.page = scriptedRun(keys, {
    frameDrawn(frame, wakeUp) {
      addFrame(pixels(graphicsWidth * graphicsHeight), graphicsWidth, graphicsHeight).then(wakeUp, fail);
    },
    music(fn) {
      if (card) callPlayer(fn, card);
    },
  });
  core._web_new_run(withSound ? 1 : 0);
  await Promise.race([core.ccall('web_run', 'number', [], [], { async: true }), failed]);
  total = frames + endScreenSeconds * fps;
  for (let display = 0; display < endScreenSeconds * fps; ++display) {
    core._web_scan_out_text(display, 1);
    await addFrame(pixels(textWidth * textHeight), textWidth, textHeight);
  }
  video.close();
  audio?.close();
  await output.finalize();
  return { buffer: output.target.buffer, frames };
}

onmessage = (event) => {
  save(event.data).then(
    ({ buffer, frames }) => postMessage({ type: 'done', buffer, frames }, [buffer]),
    (error) => postMessage({ type: 'error', message: String(error?.message ?? error) }));
};
