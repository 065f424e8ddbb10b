import test from 'node:test';
import assert from 'node:assert/strict';
import { createAudioEngine, renderTones, TONE_SAMPLE_RATE } from '../../web/js/audioEngine.mjs';
import { playDigit, playConfirma, DIGIT_TONE, CONFIRMA_TONES } from '../../web/js/urnaSound.mjs';
import {
  soundExtension, validateSoundFile, soundPlan, createGiftSoundPlayer, MAX_SOUND_BYTES,
} from '../../web/js/giftSound.mjs';

// A stand-in for the web view's audio context that records what the engine builds.
function fakeAudio({ state = 'running', decode = async (bytes) => ({ duration: bytes.byteLength / 1000 }) } = {}) {
  const made = { contexts: 0, oscillators: [], gains: [], sources: [], buffers: [], resumed: 0, suspended: 0 };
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
    async resume() { made.resumed += 1; await null; this.state = 'running'; }
    async suspend() { made.suspended += 1; this.state = 'suspended'; }
    createBuffer(channels, length, sampleRate) {
      const data = new Float32Array(length);
      const b = { numberOfChannels: channels, length, sampleRate, duration: length / sampleRate, getChannelData: () => data };
      made.buffers.push(b);
      return b;
    }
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
      const s = {
        connect: (n) => { s.to = n; }, disconnect: () => { s.to = null; },
        start: () => { s.started = true; s.startedWhile = this.state; },
      };
      made.sources.push(s);
      return s;
    }
    decodeAudioData(bytes) { return decode(bytes); }
  }
  return { FakeContext, made };
}

// Clock and repeating-timer stand-in: time moves only when the test advances it, and the repeating timer
// then fires once.
function fakeClock() {
  let time = 0;
  let fire = null;
  let started = 0;
  const every = (ms, callback) => {
    started += 1;
    fire = callback;
    return () => { fire = null; };
  };
  const advance = async (ms) => {
    time += ms;
    if (fire) fire();
    await tick();
  };
  return { every, now: () => time, advance, running: () => fire !== null, started: () => started };
}

const tick = () => new Promise((r) => setImmediate(r));

// Frequency from the zero crossings of a stretch of samples, and its level as RMS.
function measure(samples, from, to) {
  let crossings = 0;
  let energy = 0;
  for (let i = from; i < to; i += 1) {
    if (i > from && (samples[i - 1] < 0) !== (samples[i] < 0)) crossings += 1;
    energy += samples[i] * samples[i];
  }
  return { hz: (crossings / 2) / ((to - from) / TONE_SAMPLE_RATE), rms: Math.sqrt(energy / (to - from)) };
}
const at = (seconds) => Math.round(seconds * TONE_SAMPLE_RATE);

test('renderTones: each note at its pitch, level and start, falling to silence, nothing between notes', () => {
  const chord = renderTones(CONFIRMA_TONES);
  assert.equal(chord.length, at(0.34));
  const notes = [[1046, 0, 0.07, 0.07], [1318, 0.08, 0.07, 0.07], [1568, 0.16, 0.18, 0.09]];
  for (const [hz, start, duration, volume] of notes) {
    const head = measure(chord, at(start), at(start + duration / 4));
    assert.ok(Math.abs(head.hz - hz) < hz * 0.03, `${hz} Hz measured ${head.hz}`);
    // a square wave's RMS is its amplitude; the envelope has fallen by the quarter's end
    assert.ok(head.rms > volume * 0.2 && head.rms < volume, `${hz} Hz level ${head.rms}`);
    const end = measure(chord, at(start + duration) - 48, at(start + duration));
    assert.ok(end.rms < volume * 0.002, `${hz} Hz still sounding at its end: ${end.rms}`);
  }
  assert.equal(measure(chord, at(0.07) + 1, at(0.08) - 1).rms, 0, 'the gap after the first note is silent');
  const digit = renderTones([DIGIT_TONE]);
  assert.equal(digit.length, at(0.05));
  assert.ok(Math.abs(measure(digit, 0, at(0.02)).hz - 880) < 880 * 0.03);
  assert.ok(Math.max(...digit.map(Math.abs)) < 0.04 * 1.3, 'never louder than its volume (plus the wave overshoot)');
});

test('a tone is one buffer source straight to the output, rendered once, and waits its length', async () => {
  const { FakeContext, made } = fakeAudio();
  const clock = fakeClock();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, every: clock.every, now: clock.now });
  let ended = false;
  const spec = { frequency: 1318, duration: 0.07, volume: 0.07, delay: 0.08 };
  const done = engine.tone(spec).then(() => { ended = true; });
  assert.equal(made.oscillators.length + made.gains.length, 0, 'no oscillator, no gain node');
  const [source] = made.sources;
  assert.equal(source.started, true);
  assert.equal(source.to.name, 'out');
  assert.equal(source.buffer.sampleRate, TONE_SAMPLE_RATE);
  assert.deepEqual([...source.buffer.getChannelData(0)], [...renderTones([spec])]);
  await clock.advance(149);
  assert.equal(ended, false, 'the tone resolves once its length has passed, not before');
  await clock.advance(1);
  await done;
  const again = engine.tone(spec);
  await clock.advance(150);
  await again;
  assert.equal(made.buffers.length, 1, 'the same tone reuses its buffer');
  assert.equal(made.sources.length, 2);
  assert.equal(made.contexts, 1);
});

test('the built-in sounds: one source for the digit beep, one for the whole chord, which lasts 0.34 s', async () => {
  const { FakeContext, made } = fakeAudio();
  const clock = fakeClock();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, every: clock.every, now: clock.now });
  let digitEnded = false;
  const digit = playDigit(engine).then(() => { digitEnded = true; });
  await clock.advance(49);
  assert.equal(digitEnded, false);
  await clock.advance(1);
  await digit;
  let chordEnded = false;
  const chord = playConfirma(engine).then(() => { chordEnded = true; });
  assert.equal(made.sources.length, 2);
  assert.deepEqual([...made.sources[1].buffer.getChannelData(0)], [...renderTones(CONFIRMA_TONES)]);
  await clock.advance(339);
  assert.equal(chordEnded, false);
  await clock.advance(1);
  await chord;
  assert.equal(engine.counts().started, 2);
});

test('the context opens on the first sound, sleeps after a quiet stretch and wakes for the next one', async () => {
  const { FakeContext, made } = fakeAudio();
  const clock = fakeClock();
  const engine = createAudioEngine({
    AudioContextClass: FakeContext, every: clock.every, now: clock.now, quietMs: 20000,
  });
  assert.equal(engine.warm([[DIGIT_TONE], CONFIRMA_TONES]), true);
  assert.equal(made.contexts, 0, 'rendering ahead needs no context');
  assert.equal(engine.counts().context, 'none');
  const first = playDigit(engine);
  assert.equal(made.contexts, 1);
  // a second sound while the first plays: the quiet stretch only starts once both have ended
  const chord = playConfirma(engine);
  await clock.advance(50);
  await first;
  await clock.advance(290);
  await chord;
  await clock.advance(19999);
  assert.equal(made.suspended, 0, 'not before the quiet stretch has passed');
  await clock.advance(1);
  assert.equal(made.suspended, 1);
  assert.equal(engine.counts().context, 'suspended');
  assert.equal(clock.running(), false, 'asleep, nothing ticks');
  // the next sound starts at once (it plays from its first sample when the context runs) and wakes it
  const next = playDigit(engine);
  assert.equal(made.sources[2].startedWhile, 'suspended');
  assert.equal(made.resumed, 1);
  await tick();
  assert.equal(engine.counts().context, 'running');
  await clock.advance(50);
  await next;
  // a sound inside the quiet stretch starts it again
  await clock.advance(19000);
  const later = playDigit(engine);
  await clock.advance(50);
  await later;
  await clock.advance(19000);
  assert.equal(made.suspended, 1);
  await clock.advance(1000);
  assert.equal(made.suspended, 2);
});

test('a live of many sounds sets one repeating timer, not one per sound', async () => {
  const { FakeContext } = fakeAudio();
  const clock = fakeClock();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, every: clock.every, now: clock.now });
  const plays = [];
  for (let vote = 0; vote < 200; vote += 1) {
    plays.push(playDigit(engine), playConfirma(engine));
    await clock.advance(125);
  }
  await clock.advance(400);
  await Promise.all(plays);
  assert.equal(engine.counts().started, 400);
  assert.equal(engine.counts().playing, 0);
  assert.equal(clock.started(), 1);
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
  const clock = fakeClock();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, every: clock.every, now: clock.now });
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
  const clock = fakeClock();
  const engine = createAudioEngine({
    AudioContextClass: FakeContext,
    every: clock.every,
    now: clock.now,
    fetchImpl: async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(1200) }),
  });
  let ended = false;
  const played = engine.playBuffer({ url: 'u', volume: 3 }).then(() => { ended = true; });
  while (!clock.running()) await tick();
  assert.equal(made.sources[0].started, true);
  assert.equal(made.gains[0].gain.value, 1);
  await clock.advance(1199);
  assert.equal(ended, false);
  await clock.advance(1);
  await played;
});

test('open makes the context ahead of the first sound and lets it sleep until then', async () => {
  const { FakeContext, made } = fakeAudio();
  const clock = fakeClock();
  const engine = createAudioEngine({ AudioContextClass: FakeContext, every: clock.every, now: clock.now });
  assert.equal(engine.open(), true);
  assert.equal(made.contexts, 1);
  await tick();
  assert.equal(engine.counts().context, 'suspended');
  const digit = playDigit(engine);
  assert.equal(made.resumed, 1);
  await clock.advance(50);
  await digit;
  assert.equal(engine.counts().context, 'running');
  assert.equal(createAudioEngine({ AudioContextClass: undefined }).open(), false);
});

// The mixer node, driven as the audio thread drives it: 128-frame blocks into a stereo output.
test('the mixer plays each sound from its samples once, sums what overlaps and lets ended ones go', async () => {
  let Mixer = null;
  globalThis.AudioWorkletProcessor = class { constructor() { this.port = {}; } };
  globalThis.registerProcessor = (name, processor) => { if (name === 'zunivo-mixer') Mixer = processor; };
  await import('../../web/js/toneMixer.js');
  const mixer = new Mixer();
  const send = (data) => mixer.port.onmessage({ data });
  const block = () => {
    const out = [new Float32Array(128), new Float32Array(128)];
    assert.equal(mixer.process([], [out]), true, 'the node lives on');
    return out;
  };
  send({ type: 'sound', key: 'beep', channels: [new Float32Array(200).fill(0.25)] });
  send({ type: 'sound', key: 'file', channels: [new Float32Array(100).fill(0.5), new Float32Array(100).fill(-0.5)] });
  send({ type: 'play', key: 'beep', gain: 1 });
  send({ type: 'play', key: 'file', gain: 0.5 });
  send({ type: 'play', key: 'unknown', gain: 1 });
  const first = block();
  assert.deepEqual([first[0][0], first[1][0], first[0][99], first[0][100]], [0.5, 0, 0.5, 0.25]);
  const second = block();
  assert.deepEqual([second[0][0], second[1][71], second[0][72]], [0.25, 0.25, 0]);
  assert.equal(mixer.voices.length, 0);
  send({ type: 'forget', key: 'file' });
  send({ type: 'play', key: 'file', gain: 1 });
  assert.equal(Math.max(...block()[0]), 0, 'a forgotten sound no longer plays');
});

// A long live plays thousands of sounds: each one's nodes must leave the audio graph once it has ended.
for (const [what, play, to] of [
  ['a tone', (engine) => engine.tone(), (made) => made.sources[0].to],
  ['a file', (engine) => engine.playBuffer({ url: 'u' }), (made) => made.gains[0]],
]) {
  test(`${what} leaves the audio graph when it ends, and only then`, async () => {
    const { FakeContext, made } = fakeAudio();
    const clock = fakeClock();
    const engine = createAudioEngine({
      AudioContextClass: FakeContext,
      every: clock.every,
      now: clock.now,
      fetchImpl: async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(10) }),
    });
    const played = play(engine);
    while (!clock.running()) await tick();
    const [node] = made.sources;
    const next = to(made);
    assert.ok(next, 'still sounding');
    node.onended();
    assert.equal(node.to, null);
    for (const gain of made.gains) assert.equal(gain.to, null);
    node.onended(); // a second end changes nothing and throws nothing
    await clock.advance(100);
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
