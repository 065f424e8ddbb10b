import test from 'node:test';
import assert from 'node:assert/strict';
import { createAudioEngine } from '../../web/js/audioEngine.mjs';
import { playDigit, playConfirma } from '../../web/js/urnaSound.mjs';
import {
  soundExtension, validateSoundFile, soundPlan, createGiftSoundPlayer, MAX_SOUND_BYTES,
} from '../../web/js/giftSound.mjs';

// A stand-in for the web view's audio context that records what the engine builds.
function fakeAudio({ state = 'running', decode = async (bytes) => ({ duration: bytes.byteLength / 1000 }) } = {}) {
  const made = { contexts: 0, oscillators: [], gains: [], sources: [], resumed: 0 };
  const param = () => {
    const p = { value: 1, events: [] };
    p.setValueAtTime = (v, t) => p.events.push(['set', v, t]);
    p.exponentialRampToValueAtTime = (v, t) => p.events.push(['ramp', v, t]);
    return p;
  };
  class FakeContext {
    constructor() {
      made.contexts += 1;
      this.state = state;
      this.currentTime = 10;
      this.destination = { name: 'out' };
    }
    async resume() { made.resumed += 1; this.state = 'running'; }
    createOscillator() {
      const o = {
        frequency: param(), connect: (n) => { o.to = n; }, disconnect: () => { o.to = null; },
        start: (t) => { o.startAt = t; }, stop: (t) => { o.stopAt = t; },
      };
      made.oscillators.push(o);
      return o;
    }
    createGain() {
      const g = { gain: param(), connect: (n) => { g.to = n; }, disconnect: () => { g.to = null; } };
      made.gains.push(g);
      return g;
    }
    createBufferSource() {
      const s = { connect: (n) => { s.to = n; }, disconnect: () => { s.to = null; }, start: () => { s.started = true; } };
      made.sources.push(s);
      return s;
    }
    decodeAudioData(bytes) { return decode(bytes); }
  }
  return { FakeContext, made };
}

// Timer stand-in: waits resolve only when the test says so, and every delay is recorded.
function fakeTimers() {
  const waits = [];
  const schedule = (ms, callback) => {
    const entry = { ms, callback, cancelled: false };
    waits.push(entry);
    return () => { entry.cancelled = true; };
  };
  const flush = () => { for (const w of waits.splice(0)) if (!w.cancelled) w.callback(); };
  return { waits, schedule, flush };
}

const tick = () => new Promise((r) => setImmediate(r));

test('tone builds oscillator → gain → output with the envelope and waits its length', async () => {
  const { FakeContext, made } = fakeAudio();
  const timers = fakeTimers();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, schedule: timers.schedule });
  let ended = false;
  const done = engine.tone({ frequency: 1318, duration: 0.07, volume: 0.07, delay: 0.08 }).then(() => { ended = true; });
  const [osc] = made.oscillators;
  const [gain] = made.gains;
  assert.equal(osc.type, 'square');
  assert.equal(osc.frequency.value, 1318);
  assert.equal(osc.to, gain);
  assert.equal(gain.to.name, 'out');
  assert.deepEqual(gain.gain.events, [['set', 0.07, 10.08], ['ramp', 0.0001, 10.08 + 0.07]]);
  assert.equal(osc.startAt, 10.08);
  assert.equal(osc.stopAt, 10.08 + 0.07);
  assert.deepEqual(timers.waits.map((w) => w.ms), [150]);
  await tick();
  assert.equal(ended, false, 'the tone resolves on the timer, not before');
  timers.flush();
  await done;
  assert.equal(made.contexts, 1);
});

test('the built-in sounds: one digit beep; the chord of three rising notes ends 0.34 s later', async () => {
  const { FakeContext, made } = fakeAudio();
  const timers = fakeTimers();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, schedule: timers.schedule });
  const digit = playDigit(engine);
  timers.flush();
  await digit;
  assert.deepEqual(made.oscillators.map((o) => o.frequency.value), [880]);
  assert.deepEqual(made.gains[0].gain.events[0], ['set', 0.04, 10]);
  const chord = playConfirma(engine);
  assert.deepEqual(made.oscillators.slice(1).map((o) => [o.frequency.value, Math.round((o.startAt - 10) * 100) / 100]), [
    [1046, 0], [1318, 0.08], [1568, 0.16],
  ]);
  assert.equal(Math.max(...timers.waits.map((w) => w.ms)), 340);
  timers.flush();
  await chord;
});

test('no audio context: state is unavailable and every operation fails with audio-indisponivel', async () => {
  const engine = createAudioEngine({ AudioContextClass: undefined, fetchImpl: async () => ({}) });
  assert.equal(engine.state(), 'unavailable');
  await assert.rejects(engine.tone(), {
    code: 'audio-indisponivel',
    message: 'áudio indisponível: esperado AudioContext; recebido undefined',
  });
  await assert.rejects(engine.resume(), { code: 'audio-indisponivel' });
  await assert.rejects(playDigit(engine), { code: 'audio-indisponivel' });
});

test('resume wakes a suspended context once and reports its state', async () => {
  const { FakeContext, made } = fakeAudio({ state: 'suspended' });
  const engine = createAudioEngine({ AudioContextClass: FakeContext });
  assert.equal(engine.state(), 'suspended');
  assert.equal(await engine.resume(), 'running');
  assert.equal(await engine.resume(), 'running');
  assert.equal(made.resumed, 1);
  assert.equal(made.contexts, 1);
});

test('load downloads and decodes once per URL; bad downloads fail with their status', async () => {
  const { FakeContext } = fakeAudio();
  const calls = [];
  const fetchImpl = async (url) => {
    calls.push(url);
    if (url.endsWith('gone.mp3')) return { ok: false, status: 404 };
    if (url.endsWith('null.mp3')) return null;
    return { ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(2500) };
  };
  const engine = createAudioEngine({ AudioContextClass: FakeContext, fetchImpl });
  const a = await engine.load('zunivo-file://localhost/a.mp3');
  const b = await engine.load('zunivo-file://localhost/a.mp3');
  assert.equal(a, b);
  assert.equal(a.duration, 2.5);
  assert.deepEqual(calls, ['zunivo-file://localhost/a.mp3']);
  await assert.rejects(engine.load('x/gone.mp3'), {
    code: 'audio-invalido', message: 'falha ao baixar o som x/gone.mp3: resposta 404',
  });
  await assert.rejects(engine.load('x/null.mp3'), { message: 'falha ao baixar o som x/null.mp3: resposta ausente' });
  engine.forget();
  await engine.load('zunivo-file://localhost/a.mp3');
  assert.equal(calls.filter((u) => u.endsWith('/a.mp3')).length, 2);
  const noFetch = createAudioEngine({ AudioContextClass: FakeContext, fetchImpl: null });
  await assert.rejects(noFetch.load('a'), { code: 'audio-indisponivel', message: 'carregar som exige fetch disponível' });
});

test('a file that cannot be read or decoded fails in Portuguese, the engine words only as the detail', async () => {
  const encoding = Object.assign(new Error('Unable to decode audio data'), { name: 'EncodingError' });
  const cases = [
    ['undecodable bytes', { decode: async () => { throw encoding; } },
      'o arquivo não é um áudio que o programa consiga tocar (detalhe: EncodingError: Unable to decode audio data)'],
    ['a decoder failing with a bare text', { decode: async () => { throw 'Decoding failed'; } },
      'o arquivo não é um áudio que o programa consiga tocar (detalhe: Decoding failed)'],
    ['a download that breaks', { fetchImpl: async () => { throw new TypeError('Failed to fetch'); } },
      'não foi possível ler o arquivo de som (detalhe: TypeError: Failed to fetch)'],
  ];
  for (const [what, { decode, fetchImpl }, message] of cases) {
    const { FakeContext } = fakeAudio(decode ? { decode } : {});
    const engine = createAudioEngine({
      AudioContextClass: FakeContext,
      fetchImpl: fetchImpl ?? (async () => ({ ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(8) })),
    });
    await assert.rejects(engine.load('som.mp3'), { code: 'audio-invalido', message }, what);
  }
});

test('playBuffer plays at the clamped volume and waits the buffer length', async () => {
  const { FakeContext, made } = fakeAudio();
  const timers = fakeTimers();
  const engine = createAudioEngine({
    AudioContextClass: FakeContext,
    schedule: timers.schedule,
    fetchImpl: async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(1200) }),
  });
  const played = engine.playBuffer({ url: 'u', volume: 3 });
  while (timers.waits.length === 0) await tick();
  assert.equal(made.sources[0].started, true);
  assert.equal(made.gains[0].gain.value, 1);
  assert.deepEqual(timers.waits.map((w) => w.ms), [1200]);
  timers.flush();
  await played;
});

// A long live plays thousands of sounds: each one's nodes must leave the audio graph once it has ended.
for (const [what, play, source] of [
  ['a tone', (engine) => engine.tone(), (made) => made.oscillators[0]],
  ['a file', (engine) => engine.playBuffer({ url: 'u' }), (made) => made.sources[0]],
]) {
  test(`${what} leaves the audio graph when it ends, and only then`, async () => {
    const { FakeContext, made } = fakeAudio();
    const timers = fakeTimers();
    const engine = createAudioEngine({
      AudioContextClass: FakeContext,
      schedule: timers.schedule,
      fetchImpl: async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(10) }),
    });
    const played = play(engine);
    while (timers.waits.length === 0) await tick();
    const node = source(made);
    const [gain] = made.gains;
    assert.equal(gain.to.name, 'out', 'still sounding');
    assert.equal(node.to, gain);
    node.onended();
    assert.equal(node.to, null);
    assert.equal(gain.to, null);
    node.onended(); // a second end changes nothing and throws nothing
    timers.flush();
    await played;
  });
}

test('soundExtension and validateSoundFile', () => {
  assert.deepEqual(['aplausos.mp3', 'GRITO.MP3', 'a.wav  ', 'semponto', 'a.', '', null].map(soundExtension),
    ['mp3', 'mp3', 'wav', '', '', '', '']);
  const cases = [
    [{ name: 'aplausos.mp3', size: 120000 }, null],
    [{ name: 'semponto', size: 10 }, 'arquivo esperado com extensão; recebido "semponto"'],
    [{ size: 10 }, 'arquivo esperado com extensão; recebido null'],
    [{ name: 'trilha.flac', size: 10 }, 'formato esperado mp3, wav, ogg; recebido ".flac"'],
    [{ name: 'a.ogg', size: 0 }, 'tamanho esperado maior que zero; recebido 0'],
    [{ name: 'a.ogg', size: 'muito' }, 'tamanho esperado maior que zero; recebido muito'],
    [{ name: 'a.wav', size: 6291456 }, 'arquivo de até 5 MB; recebido 6 MB'],
    [{ name: 'a.wav', size: Math.round(5.3 * 1048576) }, 'arquivo de até 5 MB; recebido 5 MB'],
    [{ name: 'a.wav', size: MAX_SOUND_BYTES }, null],
  ];
  for (const [file, message] of cases) {
    const result = validateSoundFile(file);
    if (message === null) assert.deepEqual(result, { ok: true, extension: soundExtension(file.name), issues: [] });
    else assert.deepEqual(result, { ok: false, issues: [{ field: 'sound', message }] }, JSON.stringify(file));
  }
  assert.equal(validateSoundFile(null).ok, false);
});

test('soundPlan: mute and silent rules win; volumes multiply for files only', () => {
  const cases = [
    [{ sound: 'aplausos.mp3', soundVolume: 0.5 }, { volume: 0.8 }, { kind: 'asset', name: 'aplausos.mp3', volume: 0.4 }],
    [{ sound: 'default' }, { volume: 0 }, { kind: 'default', volume: 0 }],
    [{ sound: 'silent', soundVolume: 1 }, { volume: 1 }, { kind: 'silent', volume: 0, reason: 'regra sem som' }],
    [{ sound: 'aplausos.mp3' }, { muted: true }, { kind: 'silent', volume: 0, reason: 'mudo ligado' }],
    [null, undefined, { kind: 'default', volume: 1 }],
    [{ sound: 'a.wav', soundVolume: 7 }, { volume: -2 }, { kind: 'asset', name: 'a.wav', volume: 0 }],
    [{ sound: 'a.wav', soundVolume: Infinity }, { volume: NaN }, { kind: 'asset', name: 'a.wav', volume: 1 }],
    [{ soundVolume: '0.5' }, { volume: 0.5 }, { kind: 'default', volume: 0.5 }],
  ];
  for (const [rule, settings, want] of cases) assert.deepEqual(soundPlan(rule, settings), want, JSON.stringify(rule));
});

function deferredEngine() {
  const pending = [];
  return {
    pending,
    playBuffer: ({ url, volume }) => new Promise((resolve, reject) => pending.push({ url, volume, resolve, reject })),
  };
}

test('player: a fourth overlapping sound is dropped, the next plays once one ended', async () => {
  const engine = deferredEngine();
  const player = createGiftSoundPlayer({ engine, resolveAsset: async (n) => `file/${n}` });
  const plan = { kind: 'asset', name: 'longo.mp3', volume: 0.4 };
  const first = [player.play(plan), player.play(plan), player.play(plan)];
  assert.equal(player.active(), 3);
  assert.deepEqual(await player.play(plan), { played: false, reason: 'sobreposicao' });
  while (engine.pending.length < 3) await tick();
  assert.equal(engine.pending[0].volume, 0.4);
  engine.pending[0].resolve();
  assert.deepEqual(await first[0], { played: true, kind: 'asset' });
  assert.equal(player.active(), 2);
  const again = player.play(plan);
  assert.equal(player.active(), 3);
  while (engine.pending.length < 4) await tick();
  for (const p of engine.pending.slice(1)) p.resolve();
  await Promise.all([...first, again]);
  assert.equal(player.active(), 0);
});

test('player: silent plans, missing files and failed downloads', async () => {
  const chords = [];
  const playDefault = async (plan) => { chords.push(plan.kind); };
  const engine = { playBuffer: async ({ url }) => { throw new Error(`falha ao baixar o som ${url}: resposta 404`); } };
  const player = createGiftSoundPlayer({
    engine, playDefault, resolveAsset: async (name) => (name === 'sumiu.mp3' ? null : `f/${name}`),
  });
  assert.deepEqual(await player.play(null), { played: false, reason: 'sem som' });
  assert.deepEqual(await player.play({ kind: 'silent', volume: 0, reason: 'mudo ligado' }), { played: false, reason: 'mudo ligado' });
  assert.deepEqual(await player.play({ kind: 'default', volume: 0 }), { played: true, kind: 'default' });
  assert.deepEqual(await player.play({ kind: 'asset', name: 'sumiu.mp3', volume: 1 }),
    { played: true, kind: 'default', fallback: 'arquivo-ausente' });
  assert.deepEqual(await player.play({ kind: 'asset', name: 'apagado.mp3', volume: 1 }),
    { played: true, kind: 'default', fallback: 'falha ao baixar o som f/apagado.mp3: resposta 404' });
  assert.deepEqual(chords, ['default', 'asset', 'asset']);
  assert.equal(player.active(), 0);
});

test('player with no audio at all: the chord fails quietly and the slot is freed', async () => {
  const silentEngine = createAudioEngine({ AudioContextClass: undefined });
  const player = createGiftSoundPlayer({
    engine: silentEngine,
    resolveAsset: async (n) => `f/${n}`,
    playDefault: () => playConfirma(silentEngine),
  });
  const result = await player.play({ kind: 'asset', name: 'a.mp3', volume: 1 });
  assert.equal(result.kind, 'default');
  assert.match(result.fallback, /^áudio indisponível/);
  assert.deepEqual(await player.play({ kind: 'default', volume: 1 }), { played: true, kind: 'default' });
  assert.equal(player.active(), 0);
});
