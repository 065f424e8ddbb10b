import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shouldRegisterPwa, registerPwa } from '../../web/js/pwa.mjs';

const facility = (calls, fail = false) => ({
  register: (url) => {
    calls.push(url);
    return fail ? Promise.reject(new Error('insecure')) : Promise.resolve({});
  },
});

test('the service worker is for browsers that have one, never inside the native shell', async () => {
  const cases = [
    [facility([]), false, true], [facility([]), true, false], [undefined, false, false], [null, false, false],
    [{}, false, false],
  ];
  for (const [serviceWorker, inShell, expected] of cases) {
    assert.equal(shouldRegisterPwa(serviceWorker, inShell), expected);
  }

  const calls = [];
  assert.equal(registerPwa({ navigator: { serviceWorker: facility(calls) } }), true);
  assert.deepEqual(calls, ['/sw.js']);
  const shell = { invoke: () => {} };
  assert.equal(registerPwa({ navigator: { serviceWorker: facility(calls) }, __ZUNIVO_SHELL__: shell }), false);
  assert.equal(registerPwa({ navigator: {} }), false);
  assert.equal(registerPwa({}), false);
  assert.deepEqual(calls, ['/sw.js']);
  // a refused registration is the browser's business: no unhandled rejection, still "registered"
  assert.equal(registerPwa({ navigator: { serviceWorker: facility(calls, true) } }), true);
  await new Promise((resolve) => setImmediate(resolve));
});
