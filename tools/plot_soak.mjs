// Draws a soak's samples (bench/soak.cpp's CSV: minute,pid,process,pss_mb,own_mb) as a chart of each
// process's PSS over time: writes an SVG, and a PNG beside it when rsvg-convert is there.
// node tools/plot_soak.mjs build/soak.csv [out.svg] [title]
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

const [input = 'build/soak.csv', output = input.replace(/\.csv$/, '') + '.svg', title = 'PSS por processo'] = process.argv.slice(2);
// The kernel cuts process names at 15 characters.
/** @type {Record<string, string>} */
const NAMES = {
  bench_soak: 'programa', zunivo: 'programa', WebKitWebProces: 'processo web', WebKitNetworkPr: 'processo de rede',
  node: 'agente (node)', 'WebKitWebProces[anon]': 'processo web, memória anônima', 'WebKitWebProces[heap]': 'processo web, heap',
  'node[anon]': 'agente, memória anônima', 'node[heap]': 'agente, heap',
};
const rows = fs.readFileSync(input, 'utf8').trim().split('\n').slice(1).map((line) => {
  const [minute, pid, name, pss] = line.split(',');
  return { minute: Number(minute), key: `${NAMES[name] ?? name} ${pid}`, pss: Number(pss) };
}).filter((row) => Number.isFinite(row.minute) && Number.isFinite(row.pss));
if (rows.length === 0) {
  console.error(`${input}: nenhuma amostra`);
  process.exit(1);
}
const series = new Map();
for (const row of rows) {
  if (!series.has(row.key)) series.set(row.key, []);
  series.get(row.key).push(row);
}
const W = 1160, H = 540, left = 70, right = 390, top = 50, bottom = 60;
const maxMinute = Math.max(...rows.map((r) => r.minute), 1);
const maxMb = Math.ceil(Math.max(...rows.map((r) => r.pss)) / 50) * 50 + 50;
const x = (minute) => left + (minute / maxMinute) * (W - left - right);
const y = (mb) => H - bottom - (mb / maxMb) * (H - top - bottom);
const colors = ['#d62728', '#1f77b4', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#17becf', '#e377c2', '#7f7f7f',
  '#bcbd22', '#393b79', '#843c39'];
const esc = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;');
let svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" font-family="DejaVu Sans, sans-serif" font-size="13">`;
svg += `<rect width="${W}" height="${H}" fill="#fff"/>`;
svg += `<text x="${left}" y="28" font-size="16" font-weight="bold">${esc(title)}</text>`;
for (let mb = 0; mb <= maxMb; mb += 50) {
  svg += `<line x1="${left}" x2="${W - right}" y1="${y(mb)}" y2="${y(mb)}" stroke="#ddd"/>`;
  svg += `<text x="${left - 8}" y="${y(mb) + 4}" text-anchor="end">${mb}</text>`;
}
const step = maxMinute > 120 ? 30 : maxMinute > 30 ? 10 : maxMinute > 10 ? 2 : 1;
for (let m = 0; m <= maxMinute + 1e-9; m += step) {
  svg += `<line x1="${x(m)}" x2="${x(m)}" y1="${top}" y2="${H - bottom}" stroke="#eee"/>`;
  svg += `<text x="${x(m)}" y="${H - bottom + 18}" text-anchor="middle">${m}</text>`;
}
svg += `<text x="${(left + W - right) / 2}" y="${H - 15}" text-anchor="middle">minutos</text>`;
svg += `<text x="18" y="${(top + H - bottom) / 2}" transform="rotate(-90 18 ${(top + H - bottom) / 2})" text-anchor="middle">PSS (MB)</text>`;
let index = 0;
for (const [key, points] of series) {
  // One sample is no line (a process that crossed a detail threshold once); it would only take a legend row.
  if (points.length < 2) continue;
  const color = colors[index % colors.length];
  const path = points.map((p, i) => `${i ? 'L' : 'M'}${x(p.minute).toFixed(1)},${y(p.pss).toFixed(1)}`).join(' ');
  svg += `<path d="${path}" fill="none" stroke="${color}" stroke-width="2"/>`;
  const last = points[points.length - 1];
  svg += `<rect x="${W - right + 15}" y="${top + index * 22}" width="14" height="4" fill="${color}"/>`;
  svg += `<text x="${W - right + 35}" y="${top + index * 22 + 6}">${esc(key)}: ${last.pss.toFixed(0)} MB</text>`;
  index += 1;
}
svg += '</svg>\n';
fs.writeFileSync(output, svg);
console.log(`gráfico em ${output}`);
try {
  const png = output.replace(/\.svg$/, '.png');
  execFileSync('rsvg-convert', ['-o', png, output]);
  console.log(`e em ${png}`);
} catch {
  // without rsvg-convert the SVG is the chart
}
