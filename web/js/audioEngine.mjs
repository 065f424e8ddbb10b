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
const defaultSchedule = (ms, callback) => {
  const handle = setTimeout(callback, ms);
  return () => clearTimeout(handle);
};

/**
 * A tone of the built-in sounds: seconds for `duration` and `delay`, gain 0 to 1 for `volume`.
 * @typedef {{ frequency?: number, duration?: number, volume?: number, type?: OscillatorType, delay?: number }} Tone
 */

/**
 * @param {object} [options]
 * @param {(new () => AudioContext) | undefined} [options.AudioContextClass]
 * @param {((url: string) => Promise<Response>) | undefined} [options.fetchImpl]
 * @param {(ms: number, callback: () => void) => unknown} [options.schedule]
 */
export function createAudioEngine({
  AudioContextClass = globalThis.AudioContext ?? /** @type {any} older WebKit */ (globalThis).webkitAudioContext,
  fetchImpl = typeof globalThis.fetch === 'function' ? globalThis.fetch.bind(globalThis) : undefined,
  schedule = defaultSchedule,
} = {}) {
  /** @type {AudioContext | null} */
  let context = null;
  /** @type {Map<string, AudioBuffer>} */
  const buffers = new Map();

  function ensureContext() {
    if (context) return context;
    if (typeof AudioContextClass !== 'function') {
      throw audioError(
        `áudio indisponível: esperado AudioContext; recebido ${kindOf(AudioContextClass)}`,
        'audio-indisponivel',
      );
    }
    context = new AudioContextClass();
    return context;
  }

  /**
   * @param {number} ms
   * @returns {Promise<void>}
   */
  const wait = (ms) =>
    new Promise((resolve) => {
      schedule(Math.max(0, Math.round(ms)), resolve);
    });

  function state() {
    try {
      return ensureContext().state || 'running';
    } catch {
      return 'unavailable';
    }
  }

  async function resume() {
    const ctx = ensureContext();
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') await ctx.resume();
    return ctx.state || 'running';
  }

  /** @param {Tone} [tone] */
  async function tone({
    frequency = 880,
    duration = 0.05,
    volume = 0.05,
    type = DEFAULT_TONE_TYPE,
    delay = 0,
  } = {}) {
    const ctx = ensureContext();
    const start = ctx.currentTime + delay;
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.type = type;
    oscillator.frequency.value = frequency;
    gain.gain.setValueAtTime(volume, start);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + duration);
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    oscillator.onended = () => release(oscillator, gain);
    oscillator.start(start);
    oscillator.stop(start + duration);
    await wait((duration + delay) * 1000);
  }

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
    const source = ctx.createBufferSource();
    const gain = ctx.createGain();
    source.buffer = buffer;
    gain.gain.value = Math.min(1, Math.max(0, Number(volume) || 0));
    source.connect(gain);
    gain.connect(ctx.destination);
    source.onended = () => release(source, gain);
    source.start();
    await wait((buffer && Number.isFinite(buffer.duration) ? buffer.duration : 0) * 1000);
  }

  function forget() {
    buffers.clear();
  }

  // A waveform's first tone builds its band-limited tables (tens of ms in WebKit, inside a frame): setting
  // the type on an oscillator that never starts builds them ahead, with no sound. False without audio.
  /** @param {OscillatorType} [type] */
  function warm(type = DEFAULT_TONE_TYPE) {
    try {
      ensureContext().createOscillator().type = type;
      return true;
    } catch {
      return false;
    }
  }

  return { state, resume, tone, load, playBuffer, forget, warm };
}
