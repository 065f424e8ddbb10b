// The browser demonstration's storage in Chromium: two pages of one origin share the document under one
// localStorage key, and the `storage` event (raised only in the other page) keeps their stores together.
import test from 'node:test';
import assert from 'node:assert/strict';
import { serveWeb, launchBrowser } from './support.mjs';

const KEY = 'zunivo:config';
let server;
let browser;

test.before(async () => {
  server = await serveWeb();
  browser = await launchBrowser();
});
test.after(async () => {
  await browser?.close();
  await server?.close();
});

// A page of the served origin that runs no program of its own, with a configuration store of the real modules.
async function openStorePage(context) {
  const page = await context.newPage();
  await page.goto(`${server.url}/sem-pagina`);
  const result = await page.evaluate(async () => {
    const { shellIpc } = await import('/js/storage/shellIpc.mjs');
    const { chooseConfigStorage } = await import('/js/storage/chooseConfigStorage.mjs');
    const { createConfigStore } = await import('/js/configStore.mjs');
    const schema = await import('/js/configSchema.mjs');
    const ipc = shellIpc();
    const storage = chooseConfigStorage({ ipc });
    window.P = { calls: 0, schema, storage, store: createConfigStore({ storage }) };
    P.store.subscribe(() => { P.calls += 1; });
    const loaded = await P.store.load();
    return { ipc, describe: storage.describe, issues: loaded.issues, recovered: loaded.recovered };
  });
  return { page, result };
}

test('two pages share the demonstration document and follow each other through the storage event', async () => {
  const context = await browser.newContext();
  try {
    await context.addInitScript(([key]) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem(key, '{"round":{"durationMs":90000},"account":"a"}');
        sessionStorage.setItem('seeded', '1');
      }
    }, [KEY]);
    const first = await openStorePage(context);
    assert.deepEqual(first.result, {
      ipc: null,
      describe: 'localStorage["zunivo:config"]',
      issues: [{ field: 'account', message: '@ esperado com 2 a 24 caracteres; recebido "a"' }],
      recovered: false,
    });
    const second = await openStorePage(context);
    assert.equal(await second.page.evaluate(() => P.store.get().round.durationMs), 90000);

    await first.page.evaluate(() => P.store.save({ ...P.store.get(), account: 'demo' }));
    await second.page.waitForFunction(() => P.store.get().account === 'demo');
    assert.equal(await second.page.evaluate(() => P.calls), 2);
    assert.equal(await first.page.evaluate(() => P.calls), 2, 'the writing page hears no event of its own');
    const text = await first.page.evaluate((key) => localStorage.getItem(key), KEY);
    assert.equal(text, await second.page.evaluate(() => P.schema.serializeConfig(P.store.get())));

    // Another key changes nothing; removing the document brings the other page back to the defaults.
    await first.page.evaluate(() => localStorage.setItem('outra', '{}'));
    const reset = await second.page.evaluate(() => P.store.reset());
    assert.equal(reset.ok, true);
    await first.page.waitForFunction(() => P.store.get().account === '' && P.calls === 3);
    assert.equal(await first.page.evaluate((key) => localStorage.getItem(key), KEY), null);

    // The asset URLs object of the demonstration refuses imports with its own message.
    const refusal = await first.page.evaluate(async () => {
      const { createAssetUrls } = await import('/js/storage/assetUrls.mjs');
      const assets = createAssetUrls(null);
      const resolved = await assets.resolve('foto.png');
      return assets.import('foto.png', [1]).then(() => 'aceito', (error) => [resolved, error.message]);
    });
    assert.deepEqual(refusal, [null, 'importar arquivo exige o app desktop; a demonstração não guarda arquivos']);
  } finally {
    await context.close();
  }
});
