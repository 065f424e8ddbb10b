// The real agent as a child process: what reaches its standard streams.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseAgentEvent } from '../../web/js/liveProtocol.mjs';
import { SIMULATED_ROUND_UNITS, SIMULATED_ROOM_ID } from '../simulation.mjs';

const bridge = dirname(dirname(fileURLToPath(import.meta.url)));
const agentScript = join(bridge, 'agent.mjs');

function startAgent({ env = {}, command = process.execPath, args = [agentScript], cwd = tmpdir() } = {}) {
  const child = spawn(command, args, { cwd, env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  let buffer = '';
  const waiters = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
    }
    for (const w of [...waiters]) w();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    lines,
    stderr: () => stderr,
    exited,
    send: (line) => child.stdin.write(`${line}\n`),
    // resolves with the lines once pred(lines) holds
    until(pred, ms = 20000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!pred(lines)) return;
          waiters.splice(waiters.indexOf(check), 1);
          clearTimeout(timer);
          resolve(lines);
        };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          reject(new Error(`agent lines so far:\n${lines.join('\n')}\nstderr: ${stderr}`));
        }, ms);
        waiters.push(check);
        check();
      });
    },
  };
}

const events = (lines) => lines.map((line) => JSON.parse(line));

test('garbage on standard input gets an error event and the agent keeps running; it exits when input closes', async () => {
  const agent = startAgent({ env: { ZUNIVO_AGENT_SIMULATE: '' } });
  agent.send('isto não é json');
  agent.send('{"type":"dance"}');
  agent.send('{"type":"connect","account":"@"}');
  agent.send('{"type":"ping"}');
  agent.send('{"type":"catalog"}');
  await agent.until((l) => l.length >= 4);
  assert.deepEqual(events(agent.lines).map((e) => [e.type, e.code]), [
    ['error', 'json-invalido'],
    ['error', 'comando-desconhecido'],
    ['error', 'conta-invalida'],
    ['error', 'catalogo-indisponivel'],
  ]);
  agent.child.stdin.end();
  const { code } = await agent.exited;
  assert.equal(code, 0);
  assert.equal(agent.stderr(), '');
});

test('rehearsal mode plays a live with exact counts and prints nothing but protocol lines', async () => {
  const agent = startAgent({ env: { ZUNIVO_AGENT_SIMULATE: '1', ZUNIVO_AGENT_SIMULATE_TICK_MS: '5' } });
  agent.send('{"type":"connect","account":"ana_ensaio"}');
  // three whole rounds of simulated gifts: each ends with the gift no rule knows
  const rounds = 3;
  await agent.until((l) => l.filter((line) => line.includes('"Galáxia"')).length >= rounds);
  agent.send('{"type":"catalog"}');
  await agent.until((l) => l.some((line) => line.startsWith('{"type":"catalog"')));
  agent.send('{"type":"disconnect"}');
  await agent.until((l) => l.some((line) => line.includes('"state":"disconnected"')));
  agent.child.stdin.end();
  assert.equal((await agent.exited).code, 0);
  assert.equal(agent.stderr(), '');

  const all = agent.lines.map((line) => parseAgentEvent(line));
  for (const [i, event] of all.entries()) {
    assert.ok(!(event.type === 'error' && event.action === 'Reinicie o app e tente conectar de novo'), `not a protocol line: ${agent.lines[i]}`);
  }
  const states = all.filter((e) => e.type === 'state');
  assert.deepEqual(states.map((e) => e.state), [
    'validating', 'waiting-live', 'connecting', 'connected', // offline first, then live
    'connecting', 'connected', // the drop and the reconnection
    'disconnected',
  ]);
  assert.equal(new Set(states.map((e) => e.sessionId)).size, 1);
  assert.equal(states[3].roomId, SIMULATED_ROOM_ID);

  // the gifts up to the end of the third round, counted the way the pages count them
  const gifts = all.filter((e) => e.type === 'gift');
  let ends = 0;
  const whole = gifts.slice(0, gifts.findIndex((g) => g.name === 'Galáxia' && ++ends === rounds) + 1);
  const counted = new Map();
  const seenPairs = new Set();
  for (const g of whole) {
    const pair = `${g.id}#${g.units}`;
    assert.ok(!seenPairs.has(pair), `printed twice: ${pair}`);
    seenPairs.add(pair);
    assert.ok(g.units > (counted.get(g.id)?.units ?? 0), `units never go back for ${g.id}`);
    counted.set(g.id, g);
  }
  const totals = {};
  for (const g of counted.values()) totals[g.name] = (totals[g.name] ?? 0) + g.units;
  assert.deepEqual(totals, Object.fromEntries(Object.entries(SIMULATED_ROUND_UNITS).map(([k, v]) => [k, v * rounds])));

  const catalog = all.find((e) => e.type === 'catalog');
  assert.deepEqual(catalog.gifts.map((g) => g.name), ['Rosa', 'Rosa branca', 'Galáxia']);
});

test('the launcher finds Node and the agent script from any folder', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zunivo-launcher-'));
  try {
    const template = readFileSync(join(bridge, 'zunivo-live-agent.in'), 'utf8');
    const launcher = join(dir, 'zunivo-live-agent');
    writeFileSync(launcher, template.replaceAll('@ZUNIVO_AGENT_SCRIPT@', agentScript));
    chmodSync(launcher, 0o755);
    const agent = startAgent({ command: launcher, args: [], cwd: '/' });
    agent.send('{"type":"ping"}');
    agent.send('oi');
    await agent.until((l) => l.length >= 1);
    assert.equal(JSON.parse(agent.lines[0]).code, 'json-invalido');
    agent.child.stdin.end();
    assert.equal((await agent.exited).code, 0);
    assert.equal(agent.stderr(), '');

    const missing = join(dir, 'sem-script');
    writeFileSync(missing, template.replaceAll('@ZUNIVO_AGENT_SCRIPT@', join(dir, 'nada.mjs')));
    chmodSync(missing, 0o755);
    const lost = startAgent({ command: missing, args: [] });
    const { code } = await lost.exited;
    assert.equal(code, 1);
    assert.equal(parseAgentEvent(lost.lines[0]).code, 'agente-ausente');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
