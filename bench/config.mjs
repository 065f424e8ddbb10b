// normalizeConfig + serializeConfig of a full document: 200 rules, 500 catalogue gifts, 20 sounds.
// Prints the median and the 95th percentile of one round trip; the target is 3 ms.
import { normalizeConfig, serializeConfig, parseConfigText } from '../web/js/configSchema.mjs';

const rules = Array.from({ length: 200 }, (_, i) => ({
  id: `regra-${i}`,
  giftId: String(5000 + i),
  names: [`Presente ${i}`, `gift ${i}`],
  urna: i % 2 ? 'left' : 'right',
  pointsPerUnit: 1 + (i % 50),
  enabled: i % 7 !== 0,
  comboMode: i % 3 ? 'batch' : 'individual',
  animation: ['completa', 'rapida', 'destaque', 'sem-mao'][i % 4],
  effect: ['brilho', 'confete', 'fogos'][i % 3],
  sound: i % 5 ? 'default' : `som-${i % 20}.mp3`,
  soundVolume: (i % 10) / 10,
}));
const gifts = Array.from({ length: 500 }, (_, i) => ({
  giftId: String(5000 + i),
  name: `Presente número ${i} ✨`,
  imageUrl: `https://p16-webcast.example/img/gift-${i}.png~tplv-obj.webp`,
  diamonds: i % 9 ? i * 3 : null,
}));
const document = {
  version: 1,
  account: 'ana.souza',
  round: { durationMs: 420000, autoStart: true, autoRestart: true, winnerExposureMs: 20000 },
  urns: {
    left: { label: 'Azul', color: '#55B7FF', sequence: '22', imagePath: 'portrait-22.png' },
    right: { label: 'Vermelho', color: '#ff6872', sequence: '13', imagePath: 'portrait-13.png' },
  },
  rules,
  catalog: { collectedAt: 1765000000000, gifts },
  audio: { muted: false, volume: 0.8, sounds: Array.from({ length: 20 }, (_, i) => `som-${i}.mp3`) },
  updates: { channel: 'stable' },
};

const once = () => serializeConfig(normalizeConfig(document).config);
const text = once();
if (parseConfigText(text).issues.length !== 0) throw new Error('the benchmark document should be clean');

for (let i = 0; i < 200; i += 1) once(); // warm-up
const samples = [];
for (let i = 0; i < 1000; i += 1) {
  const start = performance.now();
  once();
  samples.push(performance.now() - start);
}
samples.sort((a, b) => a - b);
const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
console.log(`config: normalize+serialize full document (${text.length} chars, 200 rules, 500 gifts, 20 sounds)`);
console.log(`  median ${at(0.5).toFixed(3)} ms · p95 ${at(0.95).toFixed(3)} ms · min ${samples[0].toFixed(3)} ms · target ≤ 3 ms`);
