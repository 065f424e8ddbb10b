import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createConfigStore } from '../../web/js/configStore.mjs';
import { defaultConfig, serializeConfig, normalizeConfig } from '../../web/js/configSchema.mjs';
import { shellIpc } from '../../web/js/storage/shellIpc.mjs';
import { chooseConfigStorage } from '../../web/js/storage/chooseConfigStorage.mjs';
import { createDesktopConfigStorage, CONFIG_CHANGED_EVENT } from '../../web/js/storage/desktopConfigStorage.mjs';
import { createLocalConfigStorage } from '../../web/js/storage/localConfigStorage.mjs';
import { createAssetUrls } from '../../web/js/storage/assetUrls.mjs';

const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

// An in-memory port that records what the store asks of it.
function memoryPort(stored = null) {
  const port = {
    text: stored,
    writes: [],
    watchers: [],
    read: async () => port.text,
    write: async (text) => {
      port.text = text;
      port.writes.push(text);
    },
    clear: async () => {
      port.text = null;
    },
    watch: (callback) => {
      port.watchers.push(callback);
      return () => {};
    },
  };
  return port;
}

// A stand-in for the native shell: one config.json, any number of windows, each with the bridge global the
// shell injects. Like the shell, a save replaces the file, announces it to every window (the sender's too),
// and only then answers; every delivery is a task of its own.
function fakeShell() {
  const shell = { file: null, windows: [], commands: [] };
  const later = (fn) => new Promise((resolve, reject) => setTimeout(() => {
    try { resolve(fn()); } catch (error) { reject(error); }
  }, 0));
  shell.broadcast = (event, payload) => {
    for (const win of shell.windows) {
      for (const callback of [...(win.listeners.get(event) ?? [])]) setTimeout(() => callback({ event, payload }), 0);
    }
  };
  shell.openWindow = () => {
    const win = { listeners: new Map() };
    shell.windows.push(win);
    win.global = {
      invoke: (command, args) => {
        shell.commands.push(command);
        if (command === 'config_load') return later(() => shell.file);
        if (command === 'config_reset') return later(() => { shell.file = null; return null; });
        if (command === 'config_save') {
          if (args.contents.trim() === '') return Promise.reject(new Error('conteúdo vazio; esperado o JSON da configuração'));
          shell.file = args.contents;
          shell.broadcast(CONFIG_CHANGED_EVENT, args.contents);
          return later(() => null);
        }
        return Promise.reject(new Error(`comando desconhecido: ${command}`));
      },
      emit: async (event, payload) => shell.broadcast(event, payload),
      listen: async (event, callback) => {
        const list = win.listeners.get(event) ?? [];
        win.listeners.set(event, [...list, callback]);
        return () => win.listeners.set(event, (win.listeners.get(event) ?? []).filter((entry) => entry !== callback));
      },
      convertFileSrc: (path) => `zunivo-file://localhost${path}`,
      version: async () => '0.1.0',
    };
    return win;
  };
  return shell;
}

function openStore(shell) {
  const win = shell.openWindow();
  const store = createConfigStore({ storage: chooseConfigStorage({ ipc: shellIpc(win.global) }) });
  const heard = [];
  store.subscribe((config) => heard.push(config));
  return { store, heard, win };
}

test('first start with nothing stored: defaults, watch started once, subscribers called once', async () => {
  const port = memoryPort();
  const store = createConfigStore({ storage: port });
  assert.deepEqual(store.get(), defaultConfig());
  const heard = [];
  store.subscribe((config) => heard.push(config));
  const result = await store.load();
  assert.deepEqual(result, { config: defaultConfig(), issues: [], recovered: false });
  assert.equal(port.watchers.length, 1);
  assert.deepEqual(heard, [store.get()]);
  // null is the last text: an announcement of "nothing stored" changes nothing.
  port.watchers[0](null);
  assert.equal(heard.length, 1);
  await store.load();
  assert.equal(port.watchers.length, 1, 'the watch starts at most once');
  assert.equal(store.lastSavedAt, 0);
});

test('save normalises, writes on every call and tells the subscribers', async () => {
  let now = 1000;
  const port = memoryPort();
  const store = createConfigStore({ storage: port, clock: () => now });
  await store.load();
  const heard = [];
  store.subscribe((config) => heard.push(config));

  const next = structuredClone(store.get());
  next.round.durationMs = 10;
  const saved = await store.save(next);
  assert.equal(saved.ok, true);
  assert.deepEqual(saved.issues, [{ field: 'round.durationMs', message: 'esperado inteiro entre 60000 e 3600000; recebido 10' }]);
  assert.equal(saved.config.round.durationMs, 420000);
  assert.deepEqual(heard, [saved.config]);
  assert.equal(store.get(), saved.config);
  assert.equal(port.text, serializeConfig(defaultConfig()));
  assert.equal(store.lastSavedAt, 1000);

  now = 2000;
  await store.save(store.get());
  assert.equal(port.writes.length, 2, 'an unchanged document is written again');
  assert.equal(store.lastSavedAt, 2000);
  // The echo of the store's own save is not news.
  port.watchers[0](port.text);
  assert.equal(heard.length, 2);
});

test('a failing read keeps the defaults, starts no watch, and a later save still works', async () => {
  const port = memoryPort();
  port.read = async () => {
    throw new Error('falha ao ler /cfg/config.json: Permission denied');
  };
  const store = createConfigStore({ storage: port });
  const heard = [];
  store.subscribe((config) => heard.push(config));
  const result = await store.load();
  assert.deepEqual(result, {
    config: defaultConfig(),
    issues: [{ field: 'storage', message: 'falha ao ler a configuração: falha ao ler /cfg/config.json: Permission denied' }],
    recovered: true,
  });
  assert.deepEqual(heard, []);
  assert.equal(port.watchers.length, 0);
  const saved = await store.save({ account: 'ana' });
  assert.equal(saved.ok, true);
  assert.equal(store.get().account, 'ana');
});

test('stored text is read through the normaliser, unreadable text is recovered', async () => {
  const store = createConfigStore({ storage: memoryPort('{"round":{"durationMs":60000},"account":"a"}') });
  const result = await store.load();
  assert.equal(result.config.round.durationMs, 60000);
  assert.deepEqual(result.issues.map((entry) => entry.field), ['account']);
  const broken = await createConfigStore({ storage: memoryPort('{"round":') }).load();
  assert.equal(broken.recovered, true);
  assert.deepEqual(broken.config, defaultConfig());
});

test('failures of write and clear, ports without clear, and bad ports', async () => {
  const shell = fakeShell();
  const win = shell.openWindow();
  // The bridge rejects with an Error whose message is the command's text; a plain string must work as well.
  win.global.invoke = async (command) => {
    if (command === 'config_save') throw new Error('falha ao escrever /cfg/config.json.tmp: No space left on device');
    if (command === 'config_reset') throw 'falha ao apagar /cfg/config.json: Permission denied'; // eslint-disable-line no-throw-literal
    return null;
  };
  const store = createConfigStore({ storage: chooseConfigStorage({ ipc: shellIpc(win.global) }) });
  await store.load();
  const before = store.get();
  const failed = await store.save({ round: { durationMs: 1 } });
  assert.deepEqual(failed, {
    ok: false,
    config: before,
    issues: [{ field: 'round.durationMs', message: 'esperado inteiro entre 60000 e 3600000; recebido 1' }],
    error: 'falha ao gravar config.json no diretório de dados do app: falha ao escrever /cfg/config.json.tmp: No space left on device',
  });
  assert.equal(store.get(), before);
  assert.deepEqual(await store.reset(), { ok: false, error: 'falha ao limpar a configuração: falha ao apagar /cfg/config.json: Permission denied' });

  const bare = { read: async () => null, write: async () => { throw new Error('cheio'); }, describe: 'x' };
  delete bare.describe;
  assert.equal((await createConfigStore({ storage: bare }).save({})).error, 'falha ao gravar a configuração: cheio');

  const noClear = { read: async () => null, write: async () => {}, describe: 'aqui' };
  assert.deepEqual(await createConfigStore({ storage: noClear }).reset(), {
    ok: false,
    error: 'storage sem clear(); recebido objeto com chaves [read, write, describe]',
  });

  const creation = [
    [undefined, 'storage esperado com read() e write(); recebido undefined'],
    [{ storage: null }, 'storage esperado com read() e write(); recebido null'],
    [{ storage: { read() {} } }, 'storage esperado com read() e write(); recebido objeto com chaves [read]'],
  ];
  for (const [options, message] of creation) assert.throws(() => createConfigStore(options), { message });
  assert.throws(() => createDesktopConfigStorage({ invoke() {} }), { message: 'ipc esperado com invoke() e listen(); recebido {}' });
  assert.throws(() => createDesktopConfigStorage(), { message: 'ipc esperado com invoke() e listen(); recebido null' });
  assert.throws(() => chooseConfigStorage({ ipc: null, area: null }), {
    message: 'localStorage indisponível; abra a demonstração em um navegador com storage',
  });
});

test('subscribing twice registers once, and the returned operation removes the listener', async () => {
  const store = createConfigStore({ storage: memoryPort() });
  let calls = 0;
  const listener = () => { calls += 1; };
  const stop = store.subscribe(listener);
  store.subscribe(listener);
  await store.load();
  assert.equal(calls, 1);
  stop();
  await store.save({});
  assert.equal(calls, 1);
});

test('two windows over one shell: echo ignored, the other adopts, both end on the last write', async () => {
  const shell = fakeShell();
  const stage = openStore(shell);
  const panel = openStore(shell);
  await stage.store.load();
  await panel.store.load();
  await settle();
  stage.heard.length = 0;
  panel.heard.length = 0;

  const saved = await panel.store.save({ ...panel.store.get(), round: { ...panel.store.get().round, durationMs: 90000 } });
  await settle();
  assert.equal(panel.heard.length, 1, 'the saving window hears its own save once, not its echo');
  assert.equal(stage.heard.length, 1, 'the other window adopts the change once');
  assert.deepEqual(stage.store.get(), saved.config);

  // Two windows saving almost together: both end on the text that was written last.
  const fromStage = normalizeConfig({ account: 'palco' }).config;
  const fromPanel = normalizeConfig({ account: 'painel' }).config;
  await Promise.all([stage.store.save(fromStage), panel.store.save(fromPanel)]);
  await settle();
  assert.equal(shell.file, serializeConfig(fromPanel));
  assert.equal(stage.store.get().account, 'painel');
  assert.equal(panel.store.get().account, 'painel');

  // An announcement equal to the last text changes nothing; an unreadable one brings the defaults silently.
  const heardBefore = stage.heard.length;
  shell.broadcast(CONFIG_CHANGED_EVENT, shell.file);
  await settle();
  assert.equal(stage.heard.length, heardBefore);
  shell.broadcast(CONFIG_CHANGED_EVENT, '{"round":');
  await settle();
  assert.deepEqual(stage.store.get(), defaultConfig());
  assert.equal(stage.heard.length, heardBefore + 1);

  // restoreDefaults is a save, so both windows hear it; reset is heard by nobody else.
  await panel.store.save({ account: 'ana' });
  await settle();
  assert.equal(stage.store.get().account, 'ana');
  await stage.store.restoreDefaults();
  await settle();
  assert.deepEqual(panel.store.get(), defaultConfig());
  await panel.store.save({ account: 'bia' });
  await settle();
  const stageHeard = stage.heard.length;
  assert.deepEqual(await panel.store.reset(), { ok: true, config: defaultConfig() });
  await settle();
  assert.equal(shell.file, null);
  assert.deepEqual(panel.store.get(), defaultConfig());
  assert.equal(stage.store.get().account, 'bia');
  assert.equal(stage.heard.length, stageHeard);
});

test('stopping the desktop watch before its registration completed leaves no listener behind', async () => {
  let finishRegistration;
  let removed = 0;
  const ipc = {
    invoke: async () => null,
    listen: () => new Promise((resolve) => { finishRegistration = () => resolve(() => { removed += 1; }); }),
  };
  const port = createDesktopConfigStorage(ipc);
  const heard = [];
  const stop = port.watch((text) => heard.push(text));
  stop();
  await settle();
  finishRegistration();
  await settle();
  assert.equal(removed, 1);

  // A registration that fails is ignored: the window simply hears nothing.
  const deaf = createDesktopConfigStorage({ invoke: async () => null, listen: async () => { throw new Error('x'); } });
  deaf.watch(() => assert.fail('no change expected'))();
  await settle();
});

test('browser demonstration: local-storage port between two pages of one origin', async () => {
  // One storage area shared by two pages; like the web view, a write raises `storage` only in the other page.
  const data = new Map();
  const pages = [new EventTarget(), new EventTarget()];
  const areaFor = (self) => ({
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => {
      const oldValue = data.get(key) ?? null;
      data.set(key, String(value));
      for (const page of pages) if (page !== self) page.dispatchEvent(Object.assign(new Event('storage'), { key, oldValue, newValue: String(value) }));
    },
    removeItem: (key) => data.delete(key),
  });
  const first = createConfigStore({ storage: createLocalConfigStorage(areaFor(pages[0]), undefined, pages[0]) });
  const secondPort = chooseConfigStorage({ area: { area: areaFor(pages[1]), target: pages[1] } });
  const second = createConfigStore({ storage: secondPort });
  assert.equal(secondPort.describe, 'localStorage["zunivo:config"]');
  await first.load();
  await second.load();
  let heard = 0;
  second.subscribe(() => { heard += 1; });

  await first.save({ account: 'demo' });
  assert.equal(data.get('zunivo:config'), serializeConfig(normalizeConfig({ account: 'demo' }).config));
  assert.equal(second.get().account, 'demo');
  assert.equal(heard, 1);

  // Other keys and a whole-storage clear (no key) are ignored.
  pages[1].dispatchEvent(Object.assign(new Event('storage'), { key: 'outra', newValue: '{}' }));
  pages[1].dispatchEvent(Object.assign(new Event('storage'), { key: null, newValue: null }));
  assert.equal(heard, 1);
  assert.deepEqual(await second.reset(), { ok: true, config: defaultConfig() });
  assert.equal(data.has('zunivo:config'), false);

  const custom = createLocalConfigStorage(areaFor(pages[0]), 'outra-chave', pages[0]);
  assert.equal(custom.describe, 'localStorage["outra-chave"]');
  assert.throws(() => createLocalConfigStorage(undefined), { message: 'localStorage indisponível; abra a demonstração em um navegador com storage' });
});

test('shellIpc: null outside the shell, failures carry the command text', async () => {
  assert.equal(shellIpc(null), null);
  assert.equal(shellIpc({ listen() {} }), null);
  assert.equal(shellIpc(), null);

  const original = globalThis.window;
  globalThis.window = { __ZUNIVO_SHELL__: { invoke: async (command, args) => ({ command, args }) } };
  try {
    const ipc = shellIpc();
    assert.deepEqual(await ipc.invoke('asset_root'), { command: 'asset_root', args: {} });
    assert.equal(await ipc.version(), '', 'a shell without version reports the empty text');
  } finally {
    if (original === undefined) delete globalThis.window;
    else globalThis.window = original;
  }

  const failures = [
    [async () => { throw new Error('extensão de "a.gif" não permitida'); }, 'extensão de "a.gif" não permitida'],
    [async () => { throw 'falha ao ler /x: EIO'; }, 'falha ao ler /x: EIO'], // eslint-disable-line no-throw-literal
    [() => { throw new Error('síncrono'); }, 'síncrono'],
  ];
  for (const [invoke, message] of failures) {
    await assert.rejects(shellIpc({ invoke }).invoke('config_load'), (error) => error instanceof Error && error.message === message);
  }
  const shell = fakeShell();
  const ipc = shellIpc(shell.openWindow().global);
  assert.equal(await ipc.version(), '0.1.0');
  assert.equal(ipc.convertFileSrc('/d/assets/a.png'), 'zunivo-file://localhost/d/assets/a.png');
});

test('asset URLs: cached root, import and removal through the shell, demonstration refusals', async () => {
  const calls = [];
  const ipc = shellIpc({
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (command === 'asset_root') return '/home/ana/.local/share/zunivo/assets';
      if (command === 'asset_store') return args.name.trim();
      if (command === 'asset_remove' && args.name === 'preso.png') throw new Error('falha ao apagar /x/preso.png: Permission denied');
      return null;
    },
    listen: async () => () => {},
    convertFileSrc: (path) => `zunivo-file://localhost${encodeURI(path)}`,
  });
  const assets = createAssetUrls(ipc);
  assert.equal(assets.available, true);
  assert.equal(assets.describe, 'importados no app data');
  assert.equal(await assets.resolve(''), null);
  assert.equal(calls.length, 0, 'an empty name never asks the shell');
  assert.equal(await assets.resolve('foto 1.png'), 'zunivo-file://localhost/home/ana/.local/share/zunivo/assets/foto%201.png');
  await assets.resolve('b.png');
  assert.deepEqual(calls.map(([command]) => command), ['asset_root'], 'the root is asked once');
  assert.equal(await assets.rootPath(), '/home/ana/.local/share/zunivo/assets');
  for (const name of ['../config.json', 'a/b.png', '..']) assert.equal(await assets.resolve(name), null, name);

  assert.equal(await assets.import(' FOTO.PNG', new Uint8Array([0, 255, 7])), 'FOTO.PNG');
  assert.deepEqual(calls.at(-1), ['asset_store', { name: ' FOTO.PNG', bytes: [0, 255, 7] }]);
  await assets.remove('a.png');
  assert.deepEqual(calls.at(-1), ['asset_remove', { name: 'a.png' }]);
  await assert.rejects(assets.remove('preso.png'), { message: 'falha ao apagar /x/preso.png: Permission denied' });

  // A failing root is not remembered: the next call asks again.
  let attempts = 0;
  const flaky = createAssetUrls(shellIpc({
    invoke: async () => { attempts += 1; if (attempts === 1) throw new Error('sem pasta'); return '/d'; },
    convertFileSrc: (path) => `u:${path}`,
  }));
  assert.equal(await flaky.resolve('a.png'), null);
  assert.equal(await flaky.resolve('a.png'), 'u:/d/a.png');

  const demo = createAssetUrls(null);
  assert.equal(demo.available, false);
  assert.equal(demo.describe, 'demonstração sem pasta de arquivos');
  assert.equal(await demo.resolve('a.png'), null);
  assert.equal('rootPath' in demo, false);
  await assert.rejects(demo.import('a.png', []), { message: 'importar arquivo exige o app desktop; a demonstração não guarda arquivos' });
  await assert.rejects(demo.remove('a.png'), { message: 'remover arquivo exige o app desktop' });
});
