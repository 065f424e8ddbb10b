// A small layer over Web Audio: synthesised tones, decoded file buffers and timer-measured waits.
// Every outside piece (context constructor, fetch, timer) is injectable so it runs without a speaker.

/** @type {OscillatorType} */
export const DEFAULT_TONE_TYPE = 'square';

/**
 * @param {string} message
 * @param {'audio-indisponivel' | 'audio-invalido'} code
 */
function audioError(message, code) {
  /** @type {Error & { code?: string }} */
  const error = new Error(message);
  error.code = code;
  return error;
}

/** @param {unknown} value */
const kindOf = (value) => (value === null ? 'null' : typeof value);

/** @param {any} error anything thrown */
const engineText = (error) => {
  const message = error && typeof error.message === 'string' && error.message ? error.message : String(error);
  return error && typeof error.name === 'string' && error.name && error.name !== 'Error' && !message.startsWith(error.name)
    ? `${error.name}: ${message}` : message;
};

// A finished sound's nodes stay in the web view's audio graph while connected: a long live would keep them all.
/** @param {AudioNode[]} nodes */
function release(...nodes) {
  for (const node of nodes) {
    try {
      node.disconnect();
    } catch {
      // already out of the graph
    }
  }
}

/** @type {(ms: number, callback: () => void) => () => void} */
const defaultEvery = (ms, callback) => {
  const handle = setInterval(callback, ms);
  return () => clearInterval(handle);
};

const defaultNow = () => (globalThis.performance ? globalThis.performance.now() : Date.now());

/**
 * A tone of the built-in sounds: seconds for `duration` and `delay`, gain 0 to 1 for `volume`.
 * @typedef {{ frequency?: number, duration?: number, volume?: number, type?: OscillatorType, delay?: number }} Tone
 */

// Built-in tones are rendered at this rate whatever the output's; the buffer source resamples.
export const TONE_SAMPLE_RATE = 48000;
// After this long without a sound the context is suspended: a running one keeps the web view's audio
// pipeline pumping silence.
export const QUIET_SUSPEND_MS = 20000;
// How often ends of sounds are checked: their waits end up to this late.
export const TICK_MS = 20;

const TONE_DEFAULTS = Object.freeze({ frequency: 880, duration: 0.05, volume: 0.05, type: DEFAULT_TONE_TYPE, delay: 0 });

/** @param {Tone} tone */
const withDefaults = (tone) => ({ ...TONE_DEFAULTS, ...Object.fromEntries(
  Object.entries(tone ?? {}).filter(([, value]) => value !== undefined)) });

// One period of a band-limited wave at phase p (0..1): the harmonics an oscillator of that type would
// play below the Nyquist frequency, so a rendered tone sounds like the oscillator it replaces.
/**
 * @param {OscillatorType} type
 * @param {number} frequency
 * @param {number} rate
 */
function waveOf(type, frequency, rate) {
  const top = Math.max(1, Math.floor(rate / 2 / frequency));
  /** @type {[number, number][]} harmonic and amplitude */
  const partials = [];
  for (let k = 1; k <= top; k += 1) {
    if (type === 'sine') {
      if (k === 1) partials.push([1, 1]);
    } else if (type === 'square') {
      if (k % 2 === 1) partials.push([k, 4 / (Math.PI * k)]);
    } else if (type === 'sawtooth') {
      partials.push([k, ((k % 2 === 1 ? 1 : -1) * 2) / (Math.PI * k)]);
    } else if (k % 2 === 1) {
      partials.push([k, ((((k - 1) / 2) % 2 === 0 ? 1 : -1) * 8) / (Math.PI * Math.PI * k * k)]);
    }
  }
  /** @param {number} p */
  return (p) => {
    let sum = 0;
    for (const [k, a] of partials) sum += a * Math.sin(2 * Math.PI * k * p);
    return sum;
  };
}

/**
 * Tones mixed into one mono track: each starts at its delay with its volume and falls exponentially to
 * 0.0001 over its duration, as the gain envelope of an oscillator would.
 * @param {readonly Tone[]} tones
 * @param {number} [rate]
 */
export function renderTones(tones, rate = TONE_SAMPLE_RATE) {
  const list = tones.map(withDefaults);
  const seconds = Math.max(0, ...list.map((t) => t.delay + t.duration));
  const samples = new Float32Array(Math.ceil(seconds * rate));
  for (const { frequency, duration, volume, type, delay } of list) {
    if (!(duration > 0) || !(volume > 0)) continue;
    const first = Math.round(delay * rate);
    const count = Math.min(samples.length - first, Math.round(duration * rate));
    const wave = waveOf(type, frequency, rate);
    const fall = Math.log(0.0001 / volume) / count;
    for (let i = 0; i < count; i += 1) {
      samples[first + i] += volume * Math.exp(fall * i) * wave(((frequency * i) / rate) % 1);
    }
  }
  return samples;
}

// The output's rate may differ from the rendering rate; linear interpolation is plenty for these beeps.
/**
 * @param {Float32Array} samples at TONE_SAMPLE_RATE
 * @param {number} rate
 */
function resampled(samples, rate) {
  if (!rate || rate === TONE_SAMPLE_RATE) return samples;
  const out = new Float32Array(Math.ceil((samples.length * rate) / TONE_SAMPLE_RATE));
  const step = TONE_SAMPLE_RATE / rate;
  for (let i = 0; i < out.length; i += 1) {
    const at = i * step;
    const j = Math.floor(at);
    const next = j + 1 < samples.length ? samples[j + 1] : 0;
    out[i] = j < samples.length ? samples[j] + (next - samples[j]) * (at - j) : 0;
  }
  return out;
}

/**
 * @param {object} [options]
 * @param {(new () => AudioContext) | undefined} [options.AudioContextClass]
 * @param {((url: string) => Promise<Response>) | undefined} [options.fetchImpl]
 * @param {(ms: number, callback: () => void) => () => void} [options.every] starts a repeating timer, returns
 *   its cancel
 * @param {() => number} [options.now] a clock in milliseconds
 * @param {number} [options.quietMs] how long without a sound before the context is suspended
 * @param {string | URL | null} [options.mixerUrl] the sound node's module; null plays a node per sound
 */
export function createAudioEngine({
  AudioContextClass = globalThis.AudioContext ?? /** @type {any} older WebKit */ (globalThis).webkitAudioContext,
  fetchImpl = typeof globalThis.fetch === 'function' ? globalThis.fetch.bind(globalThis) : undefined,
  every = defaultEvery,
  now = defaultNow,
  quietMs = QUIET_SUSPEND_MS,
  mixerUrl = new URL('./toneMixer.js', import.meta.url),
} = {}) {
  /** @type {AudioContext | null} */
  let context = null;
  /** @type {Map<string, AudioBuffer>} */
  const buffers = new Map();
  /** @type {Map<string, Float32Array>} rendered built-in sounds, by their tones */
  const rendered = new Map();
  /** @type {Map<string, AudioBuffer>} */
  const toneBuffers = new Map();
  let playing = 0;
  let started = 0;
  /** @type {{ due: number, resolve: () => void }[]} */
  const waits = [];
  /** @type {(() => void) | null} */
  let stopTicking = null;
  let quietSince = 0;
  /** @type {AudioWorkletNode | null} plays every sound once loaded; until then, a node per sound */
  let mixer = null;
  /** @type {Set<string>} sounds the mixer holds */
  const mixed = new Set();

  /** @type {Promise<void>} settles once the mixer is loaded or known to be unavailable */
  let mixerReady = Promise.resolve();

  /** @param {AudioContext} ctx */
  function startMixer(ctx) {
    if (!mixerUrl || !ctx.audioWorklet || typeof AudioWorkletNode !== 'function') return;
    mixerReady = ctx.audioWorklet.addModule(String(mixerUrl)).then(() => {
      const node = new AudioWorkletNode(ctx, 'zunivo-mixer', { numberOfInputs: 0, outputChannelCount: [2] });
      node.connect(ctx.destination);
      mixer = node;
    }, () => {
      // no worklets here: each sound keeps its own node
    });
  }

  function ensureContext() {
    if (context) return context;
    if (typeof AudioContextClass !== 'function') {
      throw audioError(
        `áudio indisponível: esperado AudioContext; recebido ${kindOf(AudioContextClass)}`,
        'audio-indisponivel',
      );
    }
    context = new AudioContextClass();
    startMixer(context);
    return context;
  }

  // Every wait and the quiet stretch share one repeating timer, running only while sounds play and for
  // the quiet stretch after: a burst of votes sets no timer per sound.
  function tick() {
    const time = now();
    for (let i = 0; i < waits.length; ) {
      if (waits[i].due <= time) waits.splice(i, 1)[0].resolve();
      else i += 1;
    }
    if (waits.length === 0 && playing === 0 && time - quietSince >= quietMs) {
      if (stopTicking) stopTicking();
      stopTicking = null;
      sleep();
    }
  }

  function ticking() {
    if (!stopTicking) stopTicking = every(TICK_MS, tick);
  }

  /**
   * @param {number} ms
   * @returns {Promise<void>}
   */
  const wait = (ms) =>
    new Promise((resolve) => {
      waits.push({ due: now() + Math.max(0, Math.round(ms)), resolve });
      ticking();
    });

  function state() {
    try {
      return ensureContext().state || 'running';
    } catch {
      return 'unavailable';
    }
  }

  // Suspends the context when nothing plays; the next sound wakes it. True when it was put to sleep.
  function sleep() {
    if (playing > 0 || !context || context.state !== 'running' || typeof context.suspend !== 'function') return false;
    context.suspend().catch(() => {});
    return true;
  }

  // A sound started on a suspended context waits at its start time and plays as soon as it runs again.
  function awake() {
    const ctx = ensureContext();
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') ctx.resume().catch(() => {});
    return ctx;
  }

  /** @param {() => Promise<void>} body */
  async function occupying(body) {
    playing += 1;
    started += 1;
    try {
      await body();
    } finally {
      playing -= 1;
      if (playing === 0) quietSince = now();
    }
  }

  // Making the context and its sound node takes a while (much longer on a first run): done ahead, never
  // inside a vote's frame. It sleeps until the first sound. False without audio.
  function open() {
    try {
      ensureContext();
    } catch {
      return false;
    }
    mixerReady.then(() => {
      if (playing === 0 && !stopTicking) sleep();
    });
    return true;
  }

  async function resume() {
    const ctx = ensureContext();
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') await ctx.resume();
    quietSince = now();
    ticking();
    return ctx.state || 'running';
  }

  /** @param {readonly Tone[]} tones */
  const keyOf = (tones) => JSON.stringify(tones.map(withDefaults));

  /**
   * The samples of a built-in sound, rendered once and kept: no context needed, so it can run ahead.
   * @param {readonly Tone[]} tones
   */
  function prepare(tones) {
    const key = keyOf(tones);
    let samples = rendered.get(key);
    if (!samples) {
      samples = renderTones(tones);
      rendered.set(key, samples);
    }
    return samples;
  }

  /**
   * Several tones as one sound: one buffer source per play instead of an oscillator and a gain per tone.
   * @param {readonly Tone[]} tones
   */
  async function sound(tones) {
    const key = keyOf(tones);
    const ctx = awake();
    if (mixer) {
      const samples = prepare(tones);
      if (!mixed.has(key)) {
        mixer.port.postMessage({ type: 'sound', key, channels: [resampled(samples, ctx.sampleRate)] });
        mixed.add(key);
      }
      mixer.port.postMessage({ type: 'play', key, gain: 1 });
      await occupying(() => wait((samples.length / TONE_SAMPLE_RATE) * 1000));
      return;
    }
    let buffer = toneBuffers.get(key);
    if (!buffer) {
      const samples = prepare(tones);
      buffer = ctx.createBuffer(1, Math.max(1, samples.length), TONE_SAMPLE_RATE);
      buffer.getChannelData(0).set(samples);
      toneBuffers.set(key, buffer);
    }
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(ctx.destination);
    source.onended = () => release(source);
    const seconds = prepare(tones).length / TONE_SAMPLE_RATE;
    await occupying(async () => {
      source.start();
      await wait(seconds * 1000);
    });
  }

  /** @param {Tone} [tone] */
  const tone = (tone = {}) => sound([tone]);

  /**
   * @param {string} url
   * @returns {Promise<AudioBuffer>}
   */
  async function load(url) {
    const known = buffers.get(url);
    if (known) return known;
    const ctx = ensureContext();
    if (typeof fetchImpl !== 'function') {
      throw audioError('carregar som exige fetch disponível', 'audio-indisponivel');
    }
    let response;
    let bytes;
    try {
      response = await fetchImpl(url);
      if (response && response.ok) bytes = await response.arrayBuffer();
    } catch (error) {
      throw audioError(`não foi possível ler o arquivo de som (detalhe: ${engineText(error)})`, 'audio-invalido');
    }
    if (!response || !response.ok) {
      const status = response ? response.status : 'ausente';
      throw audioError(`falha ao baixar o som ${url}: resposta ${status}`, 'audio-invalido');
    }
    let buffer;
    try {
      buffer = await ctx.decodeAudioData(/** @type {ArrayBuffer} read when the answer was ok */ (bytes));
    } catch (error) {
      // The web view's own words are English; the operator reads ours, the engine's stay as a detail.
      throw audioError(`o arquivo não é um áudio que o programa consiga tocar (detalhe: ${engineText(error)})`,
        'audio-invalido');
    }
    buffers.set(url, buffer);
    return buffer;
  }

  /** @param {{ url: string, volume?: number }} sound */
  async function playBuffer({ url, volume = 1 }) {
    const ctx = ensureContext();
    const buffer = await load(url);
    const gainValue = Math.min(1, Math.max(0, Number(volume) || 0));
    if (mixer && buffer && typeof buffer.getChannelData === 'function' && buffer.sampleRate === ctx.sampleRate) {
      const key = `url:${url}`;
      awake();
      if (!mixed.has(key)) {
        const channels = [];
        for (let c = 0; c < Math.min(2, buffer.numberOfChannels); c += 1) channels.push(buffer.getChannelData(c).slice());
        mixer.port.postMessage({ type: 'sound', key, channels });
        mixed.add(key);
      }
      mixer.port.postMessage({ type: 'play', key, gain: gainValue });
      await occupying(() => wait((Number.isFinite(buffer.duration) ? buffer.duration : 0) * 1000));
      return;
    }
    const source = ctx.createBufferSource();
    const gain = ctx.createGain();
    source.buffer = buffer;
    gain.gain.value = gainValue;
    source.connect(gain);
    gain.connect(ctx.destination);
    source.onended = () => release(source, gain);
    awake();
    await occupying(async () => {
      source.start();
      await wait((buffer && Number.isFinite(buffer.duration) ? buffer.duration : 0) * 1000);
    });
  }

  function forget() {
    for (const url of buffers.keys()) {
      if (mixer && mixed.delete(`url:${url}`)) mixer.port.postMessage({ type: 'forget', key: `url:${url}` });
    }
    buffers.clear();
  }

  // Renders the built-in sounds ahead, outside any frame, without opening the context.
  /** @param {readonly (readonly Tone[])[]} [sounds] */
  function warm(sounds = []) {
    for (const tones of sounds) prepare(tones);
    return true;
  }

  // What has played so far, for whoever must prove the stage is not silent.
  const counts = () => ({
    started,
    playing,
    rendered: rendered.size,
    context: context ? context.state || 'running' : 'none',
    time: context ? context.currentTime : 0,
    mixer: mixer !== null,
  });

  return { state, open, resume, tone, sound, load, playBuffer, forget, warm, sleep, counts };
}
