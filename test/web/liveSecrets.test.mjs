// No cookie, token, session id or signature that an agent prints may reach a status, a log entry or
// an export. Random agent messages get secrets planted in every form the agent's libraries write
// them, and each one is followed through the whole road: line → event → status → log → export.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseAgentEvent, sanitizeDiagnostic } from '../../web/js/liveProtocol.mjs';
import { applyLiveEvent, describeLiveStatus, initialLiveStatus } from '../../web/js/liveStatus.mjs';
import { createLiveLog, exportLog } from '../../web/js/liveLog.mjs';
import { seededRandom as seeded } from './seededRandom.mjs';

const WORDS = ['sessionid', 'session_id', 'session_token', 'cookie', 'signature', 'sign', 'token', 'SessionId', 'TOKEN',
  'msToken', 'X-Signature', 'Set-Cookie', 'apiKey', 'api_key', 'X-Api-Key'];
const BLANKS = ['', ' ', '  ', '\t', '\u00a0', '\u2003', '\n'];
const FILLER = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-()[]{}/=é🎉\u00a0\n"';
const ALNUM = 'abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';

function planter(random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const word = (n) => Array.from({ length: n }, () => pick(ALNUM)).join('');
  const filler = () => Array.from({ length: Math.floor(random() * 30) }, () => pick(FILLER)).join('');
  // Each form returns the text and the secrets it holds.
  const forms = [
    () => { const s = `Zq${word(12)}`; return [`${pick(WORDS)}${pick(BLANKS)}${pick([':', '='])}${pick(BLANKS)}${s}`, [s]]; },
    () => { const a = `Zq${word(8)}`; const b = word(8); return [`${pick(WORDS)}${pick(BLANKS)}=${pick(BLANKS)}"${a} ${b}, ${b};"`, [a, b]]; },
    () => { const s = `Zq${word(12)}`; return [`"${pick(WORDS)}"${pick(BLANKS)}:${pick(BLANKS)}"${s}"`, [s]]; },
    // Digits that cannot meet the log's own numbers (seq, the clock 1700000000000) by chance.
    () => { const s = Array.from({ length: 12 }, () => pick('2345689')).join(''); return [`{"${pick(WORDS)}":${s}}`, [s]]; },
    () => { const s = `Zq${word(12)}`; return [`js_api_token=${s}`, [s]]; },
    () => { const s = `Zq${word(6)} ${word(6)}`; return [`{\\"${pick(WORDS)}\\":\\"${s}\\"}`, [s]]; },
    () => { const a = `Zq${word(8)}`; const b = `Zq${word(8)}`; return [`Cookie: sid_tt=${a}; ttwid=${b}`, [a, b]]; },
    () => { const s = `Zq${word(12)}`; return [`https://webcast.example/im/fetch?room=1&msToken=${s}&X-Bogus=${word(6)}`, [s]]; },
    // A URL-encoded value as a JSON member.
    () => { const a = `Zq${word(6)}`; const b = word(6); return [`{"${pick(WORDS)}":"${a}%2B${b}"}`, [a, b]]; },
  ];
  return () => {
    const secrets = [];
    let text = filler();
    const count = 1 + Math.floor(random() * 3);
    for (let i = 0; i < count; i += 1) {
      const [piece, planted] = pick(forms)();
      secrets.push(...planted);
      text += `${pick([' ', '\n', ' | '])}${piece}${pick([' ', '\n', '; ', ', '])}${filler()}`;
    }
    return { text, secrets };
  };
}

// Every 6-character window of a secret, so a half-cut secret counts as a leak too.
function assertNoSecret(where, text, secrets) {
  for (const secret of secrets) {
    for (let i = 0; i + 6 <= secret.length; i += 1) {
      const piece = secret.slice(i, i + 6);
      assert.ok(!text.includes(piece), `${where} leaks ${piece} of ${secret}:\n${text}`);
    }
  }
}

test('the three patterns each remove their secret', () => {
  assertNoSecret('a', sanitizeDiagnostic('falha: signature = Zq12345678 ok'), ['Zq12345678']);
  assertNoSecret('b', sanitizeDiagnostic('url?js_api_token=Zq12345678,abc;x'), ['Zq12345678,abc']);
  assertNoSecret('c', sanitizeDiagnostic('{"sessionId" : "Zq12 345 678"}'), ['Zq12 345 678']);
});

test('an API key is a secret word in every form: JSON member, URL-encoded value, header, query', () => {
  const cases = [
    ['{"apiKey":"eul_AbC%2BdEf"}', '{"apiKey"=[redigido]}'],
    ['{\\"api_key\\":\\"eul_AbC%2BdEf\\"}', '{\\"api_key\\"=[redigido]}'],
    ['X-Api-Key: eul_AbC%2BdEf', 'X-Api-Key=[redigido]'],
    ['GET /sign?apikey=eul_AbC%2BdEf&client=x', 'GET /sign?apikey=[redigido]'],
    ['confira SIGN_API_KEY (veja o README)', 'confira SIGN_API_KEY (veja o README)'],
  ];
  for (const [text, clean] of cases) assert.equal(sanitizeDiagnostic(text), clean, text);
});

test('fuzz: secrets planted in agent messages never reach a status, a log entry or an export', () => {
  const random = seeded(4044);
  const plant = planter(random);
  const log = createLiveLog({ clock: () => 1_700_000_000_000 });
  let status = initialLiveStatus();
  const allSecrets = [];
  for (let i = 0; i < 3000; i += 1) {
    const a = plant();
    const b = plant();
    const secrets = [...a.secrets, ...b.secrets];
    allSecrets.push(...secrets);
    const lines = [
      a.text, // a diagnostic on standard error: not JSON
      JSON.stringify({ type: 'error', code: 'sem-live', message: a.text, action: b.text }),
      JSON.stringify({ type: 'state', state: 'waiting-live', account: 'ana', message: a.text, retryInMs: 3000 }),
      JSON.stringify({ type: 'state', state: b.text }),
      JSON.stringify({ type: 'log', message: b.text }),
      JSON.stringify({ type: 'chat', message: a.text }),
    ];
    for (const line of lines) {
      const event = parseAgentEvent(line);
      status = applyLiveEvent(status, event);
      const sentence = describeLiveStatus(status);
      assertNoSecret('status', JSON.stringify(status), secrets);
      assertNoSecret('sentence', sentence, secrets);
      if (event.type === 'log') assertNoSecret('agent log', event.message, secrets);
      const entry = log.push({
        kind: event.type === 'error' ? 'error' : 'connection', level: 'info', message: sentence, reason: event.code,
        sessionId: a.text, viewer: b.text, giftId: a.text, eventId: b.text, roomId: a.text,
      });
      assertNoSecret('entry', JSON.stringify(entry), secrets);
    }
    // Entries given raw, as a page might build them from an agent message.
    assertNoSecret('raw entry', JSON.stringify(log.push({ message: `${a.text} ${b.text}`, reason: b.text })), secrets);
  }
  assertNoSecret('export', exportLog(log.entries(), { now: 0 }), allSecrets.slice(-600));
});
