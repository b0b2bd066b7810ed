// Saves a run as a video, off the page's thread: a fresh core runs the
// intro again with the same keys after the same frames, as fast as the
// encoders take its frames; the song is rendered in lockstep by the page's
// own sound module (our player on DBOPL, as the worklet plays it); then
// three seconds of the end screen, as the desktop build's recordings end.
// Frames are the 4:3 picture at the size asked, nearest neighbour, 70 a
// second; WebCodecs encodes them (VP9 in full colour, 4:4:4, where the
// browser can: 4:2:0 halves the colour of the end screen's letters; else
// VP9 4:2:0, else VP8) and the sound (Opus), and mediabunny puts both in an
// MP4 file, whose video timescale of 70 holds frame n at exactly n/70 s
// (WebM's milliseconds cannot). The file is written as it is made to a file
// handle the visitor chose, or else held in memory and handed back.
//
// In:  { coreModule (a compiled WebAssembly.Module), soundModule (bytes, or
//        null for a PC without a sound card), keys, volume, width, height,
//        bitrate (the video's, bits a second), file (a FileSystemFileHandle,
//        or null) }
// Out: { type: 'progress', share } ..., then { type: 'done', buffer (null
//      when written to the file), bytes, frames } or { type: 'error', message }.
import createCore from './core.mjs';
import { loadSoundModule, SoundCard } from './audio/sound_card.js';
import { callPlayer, graphicsSize, instantiateWasm, nominalFps, scriptedRun, textSize } from './machine.js';
import { paintLook } from './look.js';
import { presentNearest } from './present.js';
import {
  AudioSample, AudioSampleSource, BufferTarget, Mp4OutputFormat, Output, StreamTarget, VideoSample, VideoSampleSource,
  canEncodeAudio, getFirstEncodableVideoCodec,
} from './mediabunny.mjs';

const fps = nominalFps;          // the video's rate is the intro's own
const sampleRate = 48000;
const endScreenSeconds = 3;       // as the desktop build's recordings
const zoomFrames = 129;           // frames from the key to the end screen, for the progress bar
const [textWidth, textHeight] = textSize, [graphicsWidth, graphicsHeight] = graphicsSize;
const audioBitrate = 128000;
// Writes to the visitor's file go out in blocks of this size, so that what
// waits in memory stays small.
const fileChunkBytes = 4 << 20;

// VP9's levels: [level, most luma samples a second, most in a picture].
const vp9Levels = [[30, 20736000, 552960], [31, 36864000, 983040], [40, 83558400, 2228224],
  [41, 160432128, 2228224], [50, 311951360, 8912896], [51, 588251136, 8912896]];

// The codec for width x height: { codec, fullCodecString } for VP9's
// profile 1 (8 bits, 4:4:4), or mediabunny's first of VP9 and VP8.
async function videoCodec(width, height, bitrate) {
  const level = vp9Levels.find(([, rate, picture]) => width * height <= picture && width * height * fps <= rate);
  if (level && typeof VideoEncoder === 'function') {
    const fullCodecString = `vp09.01.${level[0]}.08.03`;
    const config = { codec: fullCodecString, width, height, bitrate, framerate: fps, latencyMode: 'realtime' };
    if ((await VideoEncoder.isConfigSupported(config).catch(() => ({}))).supported)
      return { codec: 'vp9', fullCodecString };
  }
  const codec = await getFirstEncodableVideoCodec(['vp9', 'vp8'], { width, height, bitrate });
  return codec ? { codec } : null;
}

async function save({ coreModule, soundModule, keys, volume, width, height, bitrate, file = null, look = 'plain',
  scale = 'sharp', lookModule = null }) {
  const size = { width, height };
  const codec = await videoCodec(width, height, bitrate);
  if (!codec) throw new Error('this browser encodes neither VP9 nor VP8');
  const withSound = soundModule !== null;
  if (withSound && !(await canEncodeAudio('opus', { numberOfChannels: 2, sampleRate, bitrate: audioBitrate })))
    throw new Error('this browser does not encode Opus');

  const core = await instantiateWasm({ create: createCore, module: coreModule });
  const card = withSound ? new SoundCard(await loadSoundModule(soundModule), sampleRate, true) : null;
  card?.volume(volume);

  const writable = file ? await file.createWritable() : null;
  const target = writable ? new StreamTarget(writable, { chunked: true, chunkSize: fileChunkBytes }) : new BufferTarget();
  // In memory the index goes first, so the file plays as it downloads; on
  // disk it goes last, and nothing but the file grows.
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: writable ? false : 'in-memory' }), target });
  const video = new VideoSampleSource({ ...codec, bitrate, keyFrameInterval: 2, latencyMode: 'realtime' });
  output.addVideoTrack(video, { frameRate: fps });
  const audio = withSound ? new AudioSampleSource({ codec: 'opus', bitrate: audioBitrate }) : null;
  if (audio) output.addAudioTrack(audio);
  await output.start();

  const picture = new Uint8ClampedArray(width * height * 4);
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
  async function addFrame(rgba, sourceWidth, sourceHeight) {
    if (lookCore)
      picture.set(paintLook(lookCore, rgba, sourceWidth, sourceHeight, look, scale, width, height));
    else
      presentNearest(rgba, sourceWidth, sourceHeight, picture, size);
    const sample = new VideoSample(picture, { format: 'RGBX', codedWidth: width, codedHeight: height,
      timestamp: frames / fps, duration: 1 / fps });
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
  if (writable) {
    // finalize closes the stream, which puts the file in place.
    return { buffer: null, bytes: (await file.getFile()).size, frames };
  }
  return { buffer: target.buffer, bytes: target.buffer.byteLength, frames };
}

onmessage = (event) => {
  save(event.data).then(
    ({ buffer, bytes, frames }) => postMessage({ type: 'done', buffer, bytes, frames }, buffer ? [buffer] : []),
    (error) => postMessage({ type: 'error', message: String(error?.message ?? error) }));
};
