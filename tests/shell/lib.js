// Helpers for driving the real launcher under Xvfb: a private home, the web engine's
// remote-debugging port (DevTools protocol over a WebSocket), and the X server's own view of
// the window.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');

const LAUNCHER = process.env.TELVAR_LAUNCHER;
const ARTEFACTS = process.env.TELVAR_ARTEFACTS || path.join(os.tmpdir(), 'telvar-shell-artefacts');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it gives a truthy value; fails with `what` after `limitMs`, naming the
// error of the last probe when that one failed (an earlier one's would mislead).
async function until(what, probe, limitMs = 20000, stepMs = 100) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
      last = null;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`gave up waiting for ${what}${last ? ': ' + last.message : ''}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A fresh home with the XDG folders below it.
function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-shell-home-'));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: 'data',
    XDG_CONFIG_HOME: 'config',
    XDG_CACHE_HOME: 'cache',
    XDG_RUNTIME_DIR: 'run',
  };
  const env = { HOME: home };
  for (const [k, v] of Object.entries(dirs)) {
    if (k === 'HOME') continue;
    env[k] = path.join(home, v);
    fs.mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  return env;
}

// The launcher's page on the debugging port `port`, connected, or null while the engine lists
// none. A request the engine accepts but does not answer (it happens under load while it starts)
// is given up, to be asked again.
async function appPage(port) {
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(5000) })).json();
  const p = list.find((t) => t.type === 'page' && t.url.startsWith('telvar://app/'));
  return p ? Page.connect(p.webSocketDebuggerUrl) : null;
}

// The launcher (or another program showing a page of the application's scheme: `exe`).
class Launcher {
  constructor(homeEnv, port, exe = LAUNCHER) {
    this.port = port;
    this.stderr = '';
    const env = { ...process.env, ...homeEnv, QTWEBENGINE_REMOTE_DEBUGGING: String(port) };
    // No session bus of the machine's; a test may hand it one of its own.
    if (!homeEnv.DBUS_SESSION_BUS_ADDRESS) delete env.DBUS_SESSION_BUS_ADDRESS;
    this.proc = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.proc.stderr.on('data', (d) => {
      this.stderr += d.toString();
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.done = false;
    this.exited.then(() => {
      this.done = true;
    });
  }

  // Starts the launcher (or `exe`) and connects to its page: on the debugging port `port` (a
  // free one when not given), waiting at most `limitMs` for the page.
  static async start(homeEnv, { port, limitMs = 30000, exe = LAUNCHER } = {}) {
    const l = new Launcher(homeEnv, port || (await freePort()), exe);
    l.page = await until(
      'the page on the debugging port',
      async () => {
        if (l.done) throw new Error('the launcher ended early:\n' + l.stderr);
        return appPage(l.port);
      },
      limitMs,
      200,
    ).catch((e) => {
      // A launcher whose page never came up is ended, so that it does not outlive its test.
      if (!l.done) {
        e.message += `\nthe launcher's output so far:\n${l.stderr}`;
        l.proc.kill('SIGKILL');
      }
      throw e;
    });
    return l;
  }

  // Waits for the end of the process; kills it when it does not end in time.
  async ended(limitMs = 20000) {
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), limitMs);
    const r = await this.exited;
    clearTimeout(timer);
    if (this.page) this.page.close();
    return r;
  }
}

class Page {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    ws.on('message', (m) => {
      const msg = JSON.parse(m);
      const p = msg.id && this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.error) p.reject(new Error(msg.error.message));
      else p.resolve(msg.result);
    });
    ws.on('close', () => {
      for (const p of this.pending.values()) p.reject(new Error('the page went away'));
      this.pending.clear();
    });
  }

  static connect(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, { handshakeTimeout: 10000 });
      ws.on('open', () => resolve(new Page(ws)));
      ws.on('error', reject);
    });
  }

  send(method, params = {}) {
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  // The value of a script expression (promises awaited); a thrown error fails.
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception;
      throw new Error((ex && (ex.description || ex.value)) || r.exceptionDetails.text);
    }
    return r.result.value;
  }

  // A promise expression settled: {ok: true, value} or {ok: false, reason} (the rejection as text).
  settle(expression) {
    return this.eval(`Promise.resolve().then(() => ${expression}).then(
      (value) => ({ ok: true, value }), (e) => ({ ok: false, reason: typeof e === 'string' ? e : String(e) }))`);
  }

  close() {
    this.ws.close();
  }
}

// --- The X server's view ----------------------------------------------------------------------

// The launcher's top-level window: id, geometry, as xwininfo lists it under the root.
function findWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)": \(("[^"]*" ?)*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (m && m[2] === title && line.includes('"telvar-launcher"') && Number(m[4]) > 1) {
      return { id: m[1], width: Number(m[4]), height: Number(m[5]), x: Number(m[6]), y: Number(m[7]) };
    }
  }
  return null;
}

// Every window of the launcher at any depth, with its absolute position.
function launcherWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const out = [];
  for (const line of tree.split('\n')) {
    const m = line.match(
      /^\s*(0x[0-9a-f]+) "([^"]*)": \("telvar-launcher" "telvar-launcher"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/,
    );
    if (m)
      out.push({ id: m[1], name: m[2], width: Number(m[3]), height: Number(m[4]), x: Number(m[5]), y: Number(m[6]) });
  }
  return out;
}

function xdotool(...args) {
  execFileSync('xdotool', args.map(String));
}

function windowInfo(id) {
  return execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
}
function windowProps(id) {
  return execFileSync('xprop', ['-id', id], { encoding: 'utf8' });
}
function mapState(id) {
  const m = windowInfo(id).match(/Map State: (\w+)/);
  return m && m[1];
}
function screenSize() {
  const m = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }).match(/Width: (\d+)[\s\S]*Height: (\d+)/);
  return { width: Number(m[1]), height: Number(m[2]) };
}

function screenshot(name) {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const file = path.join(ARTEFACTS, name);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// The colours of a rectangle of a picture, row by row, each as [r, g, b] (0 to 255).
function pixels(file, x, y, width = 1, height = 1) {
  const text = execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', 'txt:-'], {
    encoding: 'utf8',
  });
  const out = [];
  for (const line of text.split('\n')) {
    const m = line.match(/^\d+,\d+: \((\d+),(\d+),(\d+)/);
    if (m) out.push([Number(m[1]), Number(m[2]), Number(m[3])]);
  }
  return out;
}

// --- Qt's widgets as assistive technology reads them ---------------------------------------------

// A session bus of the test's own with the accessibility bus on it (AT-SPI, at-spi2-core), through
// which a launcher started with `env()` lays out its windows and widgets: role, name and children
// of each, read with gdbus. Qt's dialogs (the folder picker, the web engine's file picker) are
// widgets drawn by Qt, not X windows of their own: this is how their texts are read.
class Accessibility {
  static async start(dir) {
    const a = new Accessibility();
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    // The accessibility bus puts its socket below these; the machine's own stay untouched.
    const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    a.daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      env,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    a.session = await new Promise((resolve, reject) => {
      let out = '';
      a.daemon.stdout.on('data', (d) => {
        out += d.toString();
        if (out.includes('\n')) resolve(out.split('\n')[0].trim());
      });
      a.daemon.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
    });
    // Started now, so that the launcher finds it from its start on.
    const [address] = a.gdbus(a.session, 'org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress');
    a.bus = address;
    return a;
  }

  // What a launcher needs to show itself on this bus.
  env() {
    return { DBUS_SESSION_BUS_ADDRESS: this.session, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' };
  }

  // One call; its answer's texts in order (gdbus prints them quoted, in GVariant's text form).
  gdbus(address, dest, objectPath, method, ...args) {
    const out = execFileSync(
      'gdbus',
      ['call', '--address', address, '--dest', dest, '--object-path', objectPath, '--method', method, ...args],
      { encoding: 'utf8' },
    );
    return Array.from(out.matchAll(/'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)"/g), (m) =>
      (m[1] ?? m[2]).replace(/\\(.)/g, '$1'),
    );
  }

  call(dest, objectPath, method, ...args) {
    return this.gdbus(this.bus, dest, objectPath, method, ...args);
  }

  // The children of a node as [bus name, object path] pairs.
  children(dest, objectPath) {
    const texts = this.call(dest, objectPath, 'org.a11y.atspi.Accessible.GetChildren');
    const out = [];
    for (let i = 0; i + 1 < texts.length; i += 2) out.push([texts[i], texts[i + 1]]);
    return out;
  }

  node(dest, objectPath) {
    const [role] = this.call(dest, objectPath, 'org.a11y.atspi.Accessible.GetRoleName');
    const [name] = this.call(
      dest,
      objectPath,
      'org.freedesktop.DBus.Properties.Get',
      'org.a11y.atspi.Accessible',
      'Name',
    );
    return { dest, path: objectPath, role, name };
  }

  // The dialogs the launcher shows now, each with every node below it as {role, name} (the
  // contents of file lists and trees left out).
  dialogs() {
    const out = [];
    for (const [dest, root] of this.children('org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root')) {
      if (this.node(dest, root).name !== 'telvar-launcher') continue;
      for (const [d, p] of this.children(dest, root)) {
        const top = this.node(d, p);
        if (top.role !== 'dialog') continue;
        const nodes = [];
        const walk = (n) => {
          for (const [cd, cp] of this.children(n.dest, n.path)) {
            const c = this.node(cd, cp);
            nodes.push({ role: c.role, name: c.name });
            if (!['list', 'tree', 'table'].includes(c.role)) walk(c);
          }
        };
        walk(top);
        out.push({ name: top.name, nodes });
      }
    }
    return out;
  }

  stop() {
    if (this.daemon.exitCode === null) this.daemon.kill('SIGTERM');
  }
}

module.exports = {
  Accessibility,
  Launcher,
  Page,
  appPage,
  freePort,
  until,
  sleep,
  makeHome,
  findWindow,
  launcherWindows,
  xdotool,
  windowInfo,
  windowProps,
  mapState,
  screenSize,
  screenshot,
  pixels,
  ARTEFACTS,
};
