// Helpers for the page tests: the real launcher under Xvfb inside the private namespace of
// netns.sh, HTTPS stand-ins for the services under their real host names, real input events
// through the debugging port, screenshots of the page, and a controllable clock in the page.
'use strict';
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const L = require('../shell/lib');

const ARTEFACTS = process.env.TELVAR_ARTEFACTS || path.join(os.tmpdir(), 'telvar-page-artefacts');

function inNamespace() {
  return Boolean(process.env.TELVAR_TEST_CA && process.env.TELVAR_TEST_HOSTS);
}

// host name -> loopback address, from the namespace's list.
function hostAddresses() {
  const out = {};
  for (const line of fs.readFileSync(process.env.TELVAR_TEST_HOSTS, 'utf8').split('\n')) {
    const m = line.match(/^([^#\s]+)\s+(\S+)$/);
    if (m) out[m[1]] = m[2];
  }
  return out;
}

// --- Stand-ins --------------------------------------------------------------------------------

// An HTTPS server on port 443 of one host's own address. Routes are "METHOD /path" keys (the
// path without its query) mapped to handlers (req, body, res, record); `fallback` answers the
// rest (404 when unset). Every request is recorded.
class StandIn {
  constructor(host) {
    this.host = host;
    this.routes = new Map();
    this.requests = [];
    this.fallback = null;
  }

  static async start(host) {
    const s = new StandIn(host);
    const address = hostAddresses()[host];
    if (!address) throw new Error(`no address for ${host} in the hosts list`);
    s.server = https.createServer(
      {
        cert: fs.readFileSync(process.env.TELVAR_TEST_CERT),
        key: fs.readFileSync(process.env.TELVAR_TEST_KEY),
      },
      (req, res) => s.handle(req, res),
    );
    await new Promise((resolve, reject) => {
      s.server.once('error', reject);
      s.server.listen(443, address, resolve);
    });
    return s;
  }

  route(method, p, handler) {
    this.routes.set(`${method} ${p}`, handler);
    return this;
  }

  handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, `https://${this.host}`);
      const record = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body };
      this.requests.push(record);
      // The page's cross-origin requests ask first; the site answers them for any origin.
      res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
      res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, Accept');
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        res.end();
        return;
      }
      const handler =
        this.routes.get(`${req.method} ${url.pathname}`) ||
        (req.method === 'HEAD' && this.routes.get(`GET ${url.pathname}`)) ||
        this.fallback;
      try {
        if (handler) await handler(req, body, res, record);
        else json(res, 404, { message: 'not found' });
      } catch (e) {
        if (!res.headersSent) json(res, 500, { message: String(e) });
      }
    });
  }

  // Requests to one path, optionally of one method.
  seen(p, method) {
    return this.requests.filter((r) => r.path === p && (!method || r.method === method));
  }

  close() {
    return new Promise((resolve) => {
      this.server.closeAllConnections();
      this.server.close(() => resolve());
    });
  }
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

// The parts of a multipart/form-data request body: name, filename, type, data.
function multipart(record) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(record.headers['content-type'] || '');
  if (!m) return null;
  const boundary = Buffer.from('--' + (m[1] || m[2]));
  const parts = [];
  let at = record.body.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (record.body.slice(start, start + 2).toString() === '--') break;
    const next = record.body.indexOf(boundary, start);
    if (next < 0) break;
    const chunk = record.body.slice(start + 2, next - 2); // after CRLF, before CRLF
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.slice(0, split).toString('utf8');
    const disposition = /name="([^"]*)"(?:; filename="([^"]*)")?/.exec(head) || [];
    const type = /Content-Type: (.*)/i.exec(head);
    parts.push({
      name: disposition[1],
      filename: disposition[2],
      type: type ? type[1].trim() : undefined,
      data: chunk.slice(split + 4),
    });
    at = next;
  }
  return parts;
}

// A picture file made with ImageMagick (a PNG of one colour by default).
function picture(dir, name, width, height, colour = '#3366ff') {
  const file = path.join(dir, name);
  execFileSync('convert', ['-size', `${width}x${height}`, `xc:${colour}`, file]);
  return file;
}

// --- The launcher -----------------------------------------------------------------------------

// Makes the NSS database of the home `base` (the web engine's trust store) trust the
// namespace's test CA under `nickname`.
function trustTestCa(base, nickname) {
  const nss = path.join(base, '.pki', 'nssdb');
  fs.mkdirSync(nss, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${nss}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${nss}`, '-t', 'C,,', '-n', nickname, '-i', process.env.TELVAR_TEST_CA]);
}

// A fresh home whose NSS database trusts the namespace's test CA (the web engine's trust store),
// and a stand-in for the desktop's URL opener that records what it is given.
function makeHome() {
  const env = L.makeHome();
  trustTestCa(env.HOME, 'telvar-test-ca');
  const bin = path.join(env.HOME, 'bin');
  fs.mkdirSync(bin);
  env.opened = path.join(env.HOME, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${env.opened}'\n`, { mode: 0o755 });
  env.PATH = `${bin}:${process.env.PATH}`;
  return env;
}

// Addresses the desktop opener has been handed so far.
function opened(home) {
  return fs.existsSync(home.opened) ? fs.readFileSync(home.opened, 'utf8').split('\n').filter(Boolean) : [];
}

function dataDir(home) {
  return path.join(home.XDG_DATA_HOME, 'telvar-launcher');
}

// Starts the launcher and waits until the page's start handler has run.
// The web engine refuses WebGL on the software renderer of a virtual screen unless told to use it;
// the shell adds its own flags to those given this way (the sandbox rule for root among them).
function engineFlags(flags) {
  return `${flags}${process.getuid() === 0 ? ' --no-sandbox' : ''}`;
}

// `options` as for Launcher.start (the debugging port, the limit for the page, also for its start
// handler).
async function startLauncher(home, options = {}) {
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: engineFlags('--ignore-gpu-blocklist'), ...home };
  delete env.opened;
  const app = await L.Launcher.start(env, options);
  await L.until(
    'the page script to start',
    () => app.page.eval("document.body.dataset.ready === 'true'"),
    options.limitMs,
  );
  return app;
}

// Loads the page again (local storage stays) and waits for its start handler.
async function reload(app) {
  await app.page.eval('window.__beforeReload = true; setTimeout(() => location.reload(), 0); true');
  await L.until('the page to load again', () =>
    app.page.eval("!window.__beforeReload && document.body.dataset.ready === 'true'"),
  );
  // The stored sign-in has been checked: one of the two screens shows.
  await L.until('the sign-in check', async () => (await screen(app.page)) !== 'checking');
}

// Which screen shows: "auth", "main" or "checking" (the stored sign-in is being verified).
function screen(page) {
  return page.eval(`(() => {
    const body = document.getElementById('launcher-body');
    if (body.classList.contains('is-checking')) return 'checking';
    const shown = (id) => { const e = document.getElementById(id); return !e.hidden && getComputedStyle(e).display !== 'none'; };
    if (shown('auth-screen') && !shown('sidebar') && !shown('content')) return 'auth';
    if (!shown('auth-screen') && shown('sidebar') && shown('content')) return 'main';
    return 'mixed';
  })()`);
}

// Stores a site token as a signed-in page holds it and starts the page again with it.
async function withStoredToken(app, token) {
  await app.page.eval(`localStorage.setItem('kosbus_morf_mhtrz', ${JSON.stringify(token)})`);
  await reload(app);
  await L.until('the main screen', async () => (await screen(app.page)) === 'main');
}

// Records every text the Play button shows, from now on, in window.__playTexts.
async function recordPlayButton(page) {
  await page.eval(`(() => { const b = document.getElementById('btn-play'); window.__playTexts = [[b.textContent, b.disabled]];
    new MutationObserver(() => { const last = window.__playTexts.at(-1);
      if (last[0] !== b.textContent || last[1] !== b.disabled) window.__playTexts.push([b.textContent, b.disabled]); })
      .observe(b, { childList: true, characterData: true, subtree: true, attributes: true }); })()`);
}

async function stopLauncher(app) {
  if (!app || app.done) return;
  app.proc.kill('SIGTERM');
  await app.ended();
}

// The end of a page test file: the launcher stopped, the stand-ins closed, the home removed.
async function teardown(app, world, home) {
  await stopLauncher(app);
  if (world) await world.close();
  if (home) fs.rmSync(home.HOME, { recursive: true, force: true });
}

// --- Processes --------------------------------------------------------------------------------

// The machine's processes as /proc shows them: pid, parent, process group, state letter, the
// kernel function a sleeping one waits in, and the command line.
function processes() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const [state, ppid, pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const read = (f) => fs.readFileSync(`/proc/${name}/${f}`, 'utf8');
      const command = read('cmdline').split('\0').join(' ').trim();
      out.push({ pid: Number(name), ppid: Number(ppid), pgrp: Number(pgrp), state, wchan: read('wchan'), command });
    } catch (e) {
      // ended meanwhile
    }
  }
  return out;
}

// Whether the process runs; one that has ended but is not reaped yet (a zombie) does not.
function running(pid) {
  const p = processes().find((x) => x.pid === pid);
  return Boolean(p) && p.state !== 'Z';
}

// Every process below `pid`, at any depth.
function descendants(pid) {
  const all = processes();
  const out = [];
  for (let parents = [pid]; parents.length;) {
    const kids = all.filter((p) => parents.includes(p.ppid));
    out.push(...kids);
    parents = kids.map((p) => p.pid);
  }
  return out;
}

// One line per process: pid, state, what it waits in, its command.
function describeProcesses(list) {
  return list.map((p) => `${p.pid} ${p.state} ${p.wchan || '-'} ${p.command.slice(0, 160)}`).join('\n');
}

// --- Page helpers -----------------------------------------------------------------------------

// The toasts on show (not those leaving), each as the texts of its parts.
function toasts(page) {
  return page.eval(`Array.from(document.querySelectorAll('.toast:not([data-closing])')).map((t) =>
  Array.from(t.children).map((c) => c.textContent))`);
}

// Every toast removed at once, for the next step to start without any.
function dropToasts(page) {
  return page.eval("document.querySelectorAll('.toast').forEach((t) => t.remove())");
}

// The centre of an element (by selector) in the page's coordinates; fails when it is not shown.
async function centre(page, selector) {
  const r = await page.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null; const b = e.getBoundingClientRect();
    return b.width > 0 && b.height > 0 ? { x: b.x + b.width / 2, y: b.y + b.height / 2 } : null; })()`);
  if (!r) throw new Error(`${selector} is not shown`);
  return r;
}

// A real press of the left mouse button (moved, pressed, released) at an element's centre.
async function click(page, selector, { clickCount = 1 } = {}) {
  const { x, y } = await centre(page, selector);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  for (let n = 1; n <= clickCount; n++) {
    await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: n });
    await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: n });
  }
}

// Puts a file of the disk into a file input, as the file dialog would, and lets it fire "change".
async function chooseFile(page, selector, file) {
  const { root } = await page.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  await page.send('DOM.setFileInputFiles', { nodeId, files: [file] });
}

// Typing into the focused element through real key events.
async function type(page, text) {
  await page.send('Input.insertText', { text });
}

async function text(page, selector) {
  return page.eval(
    `(() => { const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.textContent : null; })()`,
  );
}

// A picture of the page (1280 x 800) into the artefacts folder.
async function screenshot(page, name) {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const r = await page.send('Page.captureScreenshot', { format: 'png' });
  const file = path.join(ARTEFACTS, name);
  fs.writeFileSync(file, Buffer.from(r.data, 'base64'));
  return file;
}

// A clock for the page: setTimeout, clearTimeout, setInterval, clearInterval and Date.now run on
// a virtual time that only `__testClock.advance(ms)` moves. Installed into the running page, or
// (installClockOnLoad) before any page script runs at the next load.
const CLOCK_SOURCE = `(() => {
  if (window.__testClock) return;
  const realNow = Date.now.bind(Date);
  let now = realNow();
  let nextId = 1;
  const timers = new Map();
  const add = (fn, ms, every, args) => {
    const id = nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn, at: now + delay, every: every ? Math.max(1, delay) : 0, args });
    return id;
  };
  window.setTimeout = (fn, ms, ...args) => add(fn, ms, false, args);
  window.setInterval = (fn, ms, ...args) => add(fn, ms, true, args);
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  Date.now = () => now;
  window.__testClock = {
    now: () => now,
    pending: () => Array.from(timers.values()).map((t) => ({ in: t.at - now, every: t.every })),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        try { typeof t.fn === 'function' ? t.fn(...t.args) : null; } catch (e) { console.error(e); }
      }
      now = end;
    },
  };
})()`;

async function installClock(page) {
  await page.eval(CLOCK_SOURCE);
}

async function installClockOnLoad(page) {
  await page.send('Page.enable');
  await page.send('Page.addScriptToEvaluateOnNewDocument', { source: CLOCK_SOURCE });
}

module.exports = {
  ...L,
  ARTEFACTS,
  inNamespace,
  hostAddresses,
  StandIn,
  json,
  makeHome,
  trustTestCa,
  opened,
  dataDir,
  startLauncher,
  stopLauncher,
  processes,
  running,
  descendants,
  describeProcesses,
  teardown,
  toasts,
  dropToasts,
  reload,
  screen,
  withStoredToken,
  recordPlayButton,
  multipart,
  picture,
  chooseFile,
  engineFlags,
  centre,
  click,
  type,
  text,
  screenshot,
  installClock,
  installClockOnLoad,
};
