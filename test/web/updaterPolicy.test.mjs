import test from 'node:test';
import assert from 'node:assert/strict';
import { updateDecision, launcherRequest, CHANNELS, DEFAULT_CHANNEL } from '../../web/js/updaterPolicy.mjs';

test('update decision: first matching condition wins', () => {
  const cases = [
    [{}, true, 'atualização liberada no canal stable'],
    [{ channel: 'beta' }, true, 'atualização liberada no canal beta'],
    [{ channel: 'nightly', roundStatus: 'running' }, false, 'canal esperado stable, beta; recebido nightly'],
    [{ roundStatus: 'running', liveState: 'connected' }, false, 'rodada em andamento: atualização adiada até o fim da rodada'],
    [{ liveState: 'connected' }, false, 'live conectada: atualização adiada até desconectar'],
    [{ liveState: 'connecting' }, false, 'live conectada: atualização adiada até desconectar'],
    [{ liveState: 'waiting-live' }, false, 'live conectada: atualização adiada até desconectar'],
    [{ liveState: 'validating' }, true, 'atualização liberada no canal stable'],
    [{ liveState: 'error', roundStatus: 'finished' }, true, 'atualização liberada no canal stable'],
  ];
  for (const [input, allow, reason] of cases) {
    assert.deepEqual(updateDecision(input), { allow, reason }, JSON.stringify(input));
  }
  assert.deepEqual(CHANNELS, ['stable', 'beta']);
  assert.equal(DEFAULT_CHANNEL, 'stable');
});

test('launcher request keeps only a valid public handle and never connects', () => {
  const bad = (input) => '@ recebido pela abertura esperado com 2 a 24 caracteres alfanuméricos, ponto ou sublinhado; recebido '
    + JSON.stringify(input);
  const cases = [
    [undefined, '', []],
    ['   ', '', []],
    ['  @@Ana.Souza_1 ', 'Ana.Souza_1', []],
    ['ana', 'ana', []],
    ['@a', '', [{ field: 'account', message: bad('@a') }]],
    ['a'.repeat(25), '', [{ field: 'account', message: bad('a'.repeat(25)) }]],
    [' ana souza ', '', [{ field: 'account', message: bad('ana souza') }]],
    ['ana;rm -rf', '', [{ field: 'account', message: bad('ana;rm -rf') }]],
    ['joão', '', [{ field: 'account', message: bad('joão') }]],
  ];
  for (const [account, handle, issues] of cases) {
    assert.deepEqual(launcherRequest({ account }), { account: handle, autoConnect: false, issues }, String(account));
  }
  assert.deepEqual(launcherRequest(), { account: '', autoConnect: false, issues: [] });
});
