// The two Debian packages as a user gets them: built by scripts/package, checked by lintian, unpacked into a
// throwaway root (never onto this machine, where others run tests), and the unpacked program, agent and server
// run from there. ZUNIVO_PACKAGES names the .deb files (one per line); without it they are built here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const APP_ID = 'br.com.zunivo.app';
const OUTPUT = process.env.ZUNIVO_TEST_OUTPUT || path.join(ROOT, 'test-output');

/** @type {string} */ let dir;
/** @type {string} */ let root;
/** @type {Record<string, string>} */ const debs = {};
/** @type {Record<string, Record<string, string>>} */ const control = {};

/** @param {string} cmd @param {string[]} args @param {import('node:child_process').SpawnSyncOptions} [options] */
function run(cmd, args, options = {}) {
  const result = spawnSync(cmd, args, { encoding: 'utf8', timeout: 300_000, ...options });
  if (result.error) throw result.error;
  return { status: result.status, stdout: String(result.stdout), stderr: String(result.stderr) };
}

/** @param {string} text */
function controlFields(text) {
  /** @type {Record<string, string>} */
  const fields = {};
  let last = '';
  for (const line of text.split('\n')) {
    const m = /^([A-Za-z-]+):\s?(.*)$/.exec(line);
    if (m) fields[(last = m[1])] = m[2];
    else if (line.startsWith(' ') && last) fields[last] += '\n' + line;
  }
  return fields;
}

/** Waits for `check` to return a truthy value; polls instead of sleeping a fixed time. */
async function waitFor(check, what, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** A child process whose output lines are collected; ended (and awaited) by `stop`. */
function startChild(cmd, args, options) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  const out = { lines: /** @type {string[]} */ ([]), stderr: '' };
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const parts = pending.split('\n');
    pending = parts.pop() ?? '';
    out.lines.push(...parts);
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (out.stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(timer);
  };
  return { child, out, exited, stop };
}

before(() => {
  let files = (process.env.ZUNIVO_PACKAGES ?? '').split('\n').filter(Boolean);
  if (files.length === 0) {
    files = execFileSync(path.join(ROOT, 'scripts/package'), { encoding: 'utf8' }).split('\n').filter(Boolean);
  }
  dir = mkdtempSync(path.join(tmpdir(), 'zunivo-packages-'));
  chmodSync(dir, 0o755); // the server runs as nobody from inside it
  root = path.join(dir, 'root');
  for (const file of files) {
    const fields = controlFields(execFileSync('dpkg-deb', ['-f', file], { encoding: 'utf8' }));
    debs[fields.Package] = file;
    control[fields.Package] = fields;
    execFileSync('dpkg-deb', ['-x', file, root]);
  }
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('make package leaves the two packages, named as Debian names them', () => {
  assert.deepEqual(Object.keys(debs).sort(), ['zunivo', 'zunivo-server']);
  for (const [name, file] of Object.entries(debs)) {
    assert.match(path.basename(file), new RegExp(`^${name}_\\d+\\.\\d+\\.\\d+-\\d+_amd64\\.deb$`));
    assert.equal(control[name].Architecture, 'amd64');
  }
});

test('lintian finds no errors in either package', () => {
  const r = run('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', debs.zunivo, debs['zunivo-server']]);
  assert.equal(r.status, 0, `lintian:\n${r.stdout}${r.stderr}`);
  assert.doesNotMatch(r.stdout, /^E: /m);
});

test('the packages declare what a fresh Debian 12 must pull, and this machine satisfies it', () => {
  const depends = control.zunivo.Depends ?? '';
  for (const lib of ['libwebkitgtk-6.0-4', 'libgtk-4-1', 'libbrotli1', 'libstdc++6']) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/[.+]/g, '\\$&')}( |,|$)`), `zunivo depends on ${lib}`);
  }
  assert.match(control.zunivo.Recommends ?? '', /nodejs \(>= 20\)/);
  const serverDepends = control['zunivo-server'].Depends ?? '';
  for (const lib of ['libsqlite3-0', 'libpq5', 'libsodium23', 'libcurl4', 'adduser']) {
    assert.match(serverDepends, new RegExp(`(^|, )${lib}( |,|$)`), `zunivo-server depends on ${lib}`);
  }
  // What apt would do with both files, decided against this machine's packages without touching them.
  const sim = run('apt-get', ['-s', '-q', '-o', 'Debug::NoLocking=1', 'install', debs.zunivo, debs['zunivo-server']]);
  assert.equal(sim.status, 0, sim.stdout + sim.stderr);
  assert.match(sim.stdout, /^Inst zunivo /m);
  assert.match(sim.stdout, /^Inst zunivo-server /m);
});

test('the launcher and the metainfo validate and name what the package holds', () => {
  const desktop = path.join(root, 'usr/share/applications', `${APP_ID}.desktop`);
  const check = run('desktop-file-validate', [desktop]);
  assert.equal(check.status, 0, check.stdout + check.stderr);
  assert.doesNotMatch(check.stdout + check.stderr, /error|warning/i);
  const entry = controlFields(readFileSync(desktop, 'utf8').replace(/=/g, ': '));
  assert.equal(entry.Exec, 'zunivo');
  assert.ok(existsSync(path.join(root, 'usr/bin/zunivo')));
  assert.equal(entry.StartupWMClass, APP_ID);
  assert.equal(entry.Icon, APP_ID);
  assert.match(entry.Categories, /AudioVideo|Game/);
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
    const png = path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`);
    const info = run('identify', ['-format', '%w %h', png]);
    assert.equal(info.stdout, `${size} ${size}`, png);
  }
  assert.ok(existsSync(path.join(root, `usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`)));

  const metainfo = path.join(root, 'usr/share/metainfo', `${APP_ID}.metainfo.xml`);
  const valid = run('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo]);
  assert.equal(valid.status, 0, valid.stdout + valid.stderr);
  const xml = readFileSync(metainfo, 'utf8');
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${APP_ID}\\.desktop</launchable>`));
  // The screenshot it names is the one kept with the sources.
  const shot = /<image[^>]*>https:\/\/zunivo\.com\.br\/screenshots\/([^<]+)<\/image>/.exec(xml);
  assert.ok(shot, 'a screenshot');
  assert.equal(run('identify', ['-format', '%w %h', path.join(ROOT, 'packaging/screenshots', shot[1])]).stdout, '430 764');
});

test('--help and --version answer in Portuguese without a display', () => {
  const env = { ...process.env, LC_ALL: 'C.UTF-8' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const program = path.join(root, 'usr/bin/zunivo');
  const version = run(program, ['--version'], { env, timeout: 20_000 });
  assert.deepEqual([version.status, version.stdout, version.stderr], [0, `Zunivo ${control.zunivo.Version.replace(/-\d+$/, '')}\n`, '']);
  const help = run(program, ['--outra-coisa', '--help'], { env, timeout: 20_000 });
  assert.equal(help.status, 0, help.stderr);
  assert.match(help.stdout, /^Uso: zunivo \[--account CONTA\]/);
  assert.match(help.stdout, /Outras opções são ignoradas\./);
  assert.equal(help.stderr, '');
});

test('the installed program opens the stage under X', async (t) => {
  if (!process.env.DISPLAY) return t.skip('no X display (scripts/test provides one)');
  const home = path.join(dir, 'casa');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const app = startChild(path.join(root, 'usr/bin/zunivo'), [], { env, cwd: dir });
  try {
    // The stage window: its title, its class (the launcher's StartupWMClass) and its size.
    const id = await waitFor(() => {
      const tree = run('xwininfo', ['-root', '-tree']).stdout;
      for (const line of tree.split('\n')) {
        const m = /^\s*(0x[0-9a-f]+) "Zunivo": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)/.exec(line);
        if (m && m[2] === APP_ID && m[4] === '430' && m[5] === '764') return m[1];
      }
      return null;
    }, 'the stage window');
    // Painted: both ballot boxes show their keypads, whose green confirm keys sit at the same place on the
    // 430 x 764 stage in every run (packaging/screenshots/stage.png shows the whole stage).
    const shot = path.join(OUTPUT, 'installed-stage.png');
    mkdirSync(OUTPUT, { recursive: true });
    const green = (area) => {
      const mean = run('convert', [shot, '-crop', area, '-resize', '1x1!', '-format', '%[fx:255*r] %[fx:255*g] %[fx:255*b]', 'info:']);
      const [r, g, b] = mean.stdout.split(' ').map(Number);
      return g > r + 40 && g > b + 20;
    };
    await waitFor(() => {
      if (run('import', ['-window', id, shot]).status !== 0) return false;
      return green('30x6+150+552') && green('30x6+360+552');
    }, 'the stage to show both ballot boxes (see installed-stage.png)');
    assert.equal(app.child.exitCode, null, app.out.stderr);
  } finally {
    await app.stop();
  }
});

test('the installed agent finds its script and runs in rehearsal mode', async () => {
  const agent = startChild(path.join(root, 'usr/bin/zunivo-live-agent'), [], {
    cwd: '/',
    env: { ...process.env, ZUNIVO_AGENT_SIMULATE: '1', ZUNIVO_AGENT_SIMULATE_TICK_MS: '5' },
  });
  try {
    agent.child.stdin.write('{"type":"connect","account":"ensaio"}\n');
    const gift = await waitFor(
      () => agent.out.lines.map((l) => JSON.parse(l)).find((e) => e.type === 'gift'),
      'a simulated gift',
    );
    assert.equal(gift.account, 'ensaio');
    assert.ok(['Rosa', 'Rosa branca', 'Galáxia'].includes(gift.name), JSON.stringify(gift));
    assert.ok(gift.units >= 1);
  } finally {
    agent.child.stdin.end();
    await agent.stop();
  }
  // The connection library came with it: the real (not rehearsal) agent needs it.
  const bridge = path.join(root, 'usr/share/zunivo/bridge');
  const lib = run(process.execPath, ['--input-type=module', '-e', "await import('tiktok-live-connector')"], {
    cwd: bridge,
  });
  assert.equal(lib.status, 0, lib.stderr);
  assert.ok(existsSync(path.join(bridge, 'LICENSE')));
});

// The launcher's Node rules are tested on the build's copy; here only that the installed copy checks the version.
test('the installed agent names a Node too old for it', (t) => {
  if (['/usr/local/bin/node', '/opt/homebrew/bin/node'].some((p) => existsSync(p))) {
    return t.skip('a Node outside PATH and HOME would be found');
  }
  const old = path.join(dir, 'node-antigo');
  mkdirSync(old);
  writeFileSync(path.join(old, 'node'), '#!/bin/sh\n[ "$1" = --version ] && echo v18.19.0 && exit 0\necho ran\n');
  chmodSync(path.join(old, 'node'), 0o755);
  const r = run(path.join(root, 'usr/bin/zunivo-live-agent'), [], {
    env: { PATH: old, HOME: path.join(dir, 'ninguém') },
    input: '',
    timeout: 20_000,
  });
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), {
    type: 'error',
    code: 'node-antigo',
    message: 'Node v18.19.0 é antigo demais para o agente da live; esperado Node 20 ou mais novo',
    action: 'Instale o Node 22 e tente de novo',
  });
});

test('the service unit passes systemd-analyze verify', () => {
  const units = path.join(root, 'usr/lib/systemd/system');
  const unit = path.join(units, 'zunivo-server.service');
  // Inside the root the unit meets the targets it hangs on (this machine's own), and its ExecStart and manual
  // page are the package's.
  execFileSync('cp', ['-rn', '/lib/systemd/system/.', units]);
  const r = run('systemd-analyze', ['verify', '--root', root, unit], {
    env: { ...process.env, MANPATH: path.join(root, 'usr/share/man') },
  });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.equal((r.stdout + r.stderr).trim(), '');
});

/** The unit's settings: its Environment= pairs, ExecStart and User. */
function unitSettings() {
  const text = readFileSync(path.join(root, 'usr/lib/systemd/system/zunivo-server.service'), 'utf8');
  /** @type {Record<string, string>} */ const environment = {};
  /** @type {Record<string, string[]>} */ const keys = {};
  for (const line of text.split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (!m) continue;
    (keys[m[1]] ??= []).push(m[2]);
    if (m[1] === 'Environment') {
      const [name, ...value] = m[2].split('=');
      environment[name] = value.join('=');
    }
  }
  return { environment, keys };
}

test('the unit runs the server as its own user, hardened, with its state and settings where they belong', () => {
  const { environment, keys } = unitSettings();
  assert.deepEqual(keys.User, ['zunivo-server']);
  assert.deepEqual(keys.StateDirectory, ['zunivo-server']);
  assert.equal(environment.ZUNIVO_DATA_DIR, '/var/lib/zunivo-server');
  assert.deepEqual(keys.EnvironmentFile, ['-/etc/zunivo-server/env']);
  for (const [key, value] of Object.entries({
    NoNewPrivileges: 'yes',
    ProtectSystem: 'strict',
    ProtectHome: 'yes',
    PrivateTmp: 'yes',
    PrivateDevices: 'yes',
  })) {
    assert.deepEqual(keys[key], [value], key);
  }
  assert.match(keys.RestrictAddressFamilies[0], /AF_INET AF_INET6/);
  // The settings template postinst copies to /etc holds no live setting, only commented examples.
  const template = readFileSync(path.join(root, 'usr/share/zunivo-server/env'), 'utf8');
  assert.deepEqual(template.split('\n').filter((l) => l.trim() && !l.startsWith('#')), []);
  const postinst = execFileSync('dpkg-deb', ['-I', debs['zunivo-server'], 'postinst'], { encoding: 'utf8' });
  assert.match(postinst, /install -m 0640 -o root -g zunivo-server \/usr\/share\/zunivo-server\/env \/etc\/zunivo-server\/env/);
});

test('the installed server, started as the unit starts it, answers /api/round and serves its pages', async () => {
  const { environment, keys } = unitSettings();
  const [execStart] = keys.ExecStart;
  const state = path.join(dir, 'var-lib-zunivo-server');
  mkdirSync(state, { mode: 0o750 });
  const nobody = 65534;
  chownSync(state, nobody, nobody);
  // What systemd hands a User= service: its own variables, a plain PATH, the user's names; nothing of ours.
  const env = {
    PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin',
    LANG: 'C.UTF-8',
    USER: 'nobody',
    LOGNAME: 'nobody',
    HOME: '/nonexistent',
    SHELL: '/usr/sbin/nologin',
    ...environment,
    ZUNIVO_DATA_DIR: state,
    ZUNIVO_LISTEN: '127.0.0.1:0',
  };
  const server = startChild(
    'setpriv',
    ['--reuid', String(nobody), '--regid', String(nobody), '--clear-groups', '--', path.join(root, execStart)],
    { env, cwd: '/' },
  );
  try {
    const url = await waitFor(() => {
      if (server.child.exitCode !== null) throw new Error(`the server ended: ${server.out.stderr}`);
      for (const line of server.out.lines) {
        const m = /no ar em (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
        if (m) return m[1];
      }
      return null;
    }, 'the server to listen');
    // The first start prints the admin password once: under systemd that line goes to the journal.
    assert.equal(server.out.lines.filter((l) => l.startsWith('Primeiro início: entre em /admin')).length, 1);
    const round = await fetch(`${url}/api/round`);
    assert.equal(round.status, 200);
    const body = await round.json();
    assert.equal(body.round, null);
    assert.ok(body.score, JSON.stringify(body));
    const page = await fetch(`${url}/voto`);
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type') ?? '', /text\/html/);
    assert.ok(existsSync(path.join(state, 'zunivo.db')), 'its database in the state folder');
  } finally {
    await server.stop();
  }
});
