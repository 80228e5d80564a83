// The real launcher under Xvfb: its window, its page, the script interface, and how it ends.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const L = require('./lib');

// No single case may hang the run.
const test = (name, fn) => nodeTest(name, { timeout: 40000 }, fn);

const FRONTEND = process.env.TELVAR_FRONTEND;
const home = L.makeHome();
let app;
let win;

function jsFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? jsFiles(p) : e.name.endsWith('.js') ? [p] : [];
  });
}

before(async () => {
  app = await L.Launcher.start(home);
  await L.until('the page script to finish', () => app.page.eval("document.body.dataset.ready === 'true'"));
  win = await L.until('the window "main" on the X server', () => L.findWindow('TELVAR Launcher'));
});

after(async () => {
  if (app && !app.done) app.proc.kill('SIGKILL');
  fs.rmSync(home.HOME, { recursive: true, force: true });
});

test('the window opens centred, 1280 x 800, frameless, of fixed size, with its title and icon', () => {
  const screen = L.screenSize();
  assert.deepEqual(win, {
    id: win.id,
    width: 1280,
    height: 800,
    x: Math.floor((screen.width - 1280) / 2),
    y: Math.floor((screen.height - 800) / 2),
  });
  const props = L.windowProps(win.id);
  assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "TELVAR Launcher"/);
  assert.match(props, /program specified minimum size: 1280 by 800/);
  assert.match(props, /program specified maximum size: 1280 by 800/);
  // Motif hints with the decorations flag set and no decorations.
  assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]*[2367abef], 0x[0-9a-f]+, 0x0,/);
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\):/);
  // An alpha channel: the page decides what is visible.
  assert.match(L.windowInfo(win.id), /Depth: 32/);
});

test('the page is served under its policy and rendered', async () => {
  const page = app.page;
  assert.deepEqual(await page.eval('[window.innerWidth, window.innerHeight]'), [1280, 800]);
  assert.equal(await page.eval("document.querySelector('.titlebar__title').textContent"), 'TELVAR Launcher');
  const meta = await page.eval(`(() => { const m = document.head.firstElementChild;
    return [m.tagName, m.httpEquiv, m.content]; })()`);
  assert.equal(meta[0], 'META');
  assert.equal(meta[1], 'Content-Security-Policy');
  const scriptSrc = meta[2].split('; ').find((d) => d.startsWith('script-src '));
  const digests = scriptSrc.split(' ').slice(2);
  assert.equal(scriptSrc.split(' ')[1], "'self'");
  assert.equal(digests.length, jsFiles(FRONTEND).length + jsFiles(process.env.TELVAR_PAGE_ASSETS).length);
  for (const d of digests) assert.match(d, /^'sha256-[A-Za-z0-9+/]{43}='$/);

  // The sign-in card's own surface beside its fields, once the page has been painted.
  await L.until('the page to paint the window', () => {
    const [card] = L.pixels(L.screenshot('launcher.png'), win.x + 420, win.y + 400);
    return card.some((c) => c > 20);
  });
});

test('commands reach the core through __SHELL__.core.invoke and answer', async () => {
  const page = app.page;
  const settings = await page.settle("window.__SHELL__.core.invoke('get_settings')");
  assert.equal(settings.ok, true, settings.reason);
  assert.equal(Object.keys(settings.value)[0], 'gameDir');

  const saved = await page.settle(
    `window.__SHELL__.core.invoke('save_settings', { settings: { memory: 6, gameDir: '/tmp/x' } })`,
  );
  assert.deepEqual(saved, { ok: true, value: null });
  const file = path.join(home.XDG_DATA_HOME, 'telvar-launcher', 'settings.json');
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), { gameDir: '/tmp/x', memory: 6 });

  const cases = [
    ["'get_setting'", '{}', 'Command get_setting not found'],
    ["'Get_Settings'", '{}', 'Command Get_Settings not found'],
    ["'minimize_window'", '{}', 'Command minimize_window not found'],
    [
      "'save_settings'",
      '{}',
      'invalid args `settings` for command `save_settings`: command save_settings missing required key settings',
    ],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await page.settle(`window.__SHELL__.core.invoke(${name}, ${args})`), { ok: false, reason: text });
  }
});

test('events from a core task reach the page before the task answers', async (t) => {
  const page = app.page;
  // A launch without a stored account announces its Java check, then fails reading the account.
  const r = await page.eval(`(async () => {
    const seen = [];
    const unlisten = await window.__SHELL__.event.listen('launch-status', (e) => seen.push(['event', e.event, e.payload]));
    const answer = await window.__SHELL__.core.invoke('launch', { options: { loader: 'vanilla', mcVersion: '1.20.1' } })
      .then((v) => ['answer', v], (e) => ['rejection', e]);
    seen.push(answer);
    unlisten();
    return { type: typeof unlisten, seen };
  })()`);
  if (r.seen.length === 1 && r.seen[0][1] === 'Command launch not found') {
    t.skip('no launch command in this build');
    return;
  }
  assert.equal(r.type, 'function');
  assert.ok(r.seen.length >= 2, JSON.stringify(r.seen));
  assert.deepEqual(r.seen[0].slice(0, 2), ['event', 'launch-status']);
  assert.equal(r.seen[0][2].state, 'preparing');
  assert.equal(r.seen.at(-1)[0], 'rejection');
});

test("the shell's own operations keep to the grant", async () => {
  const page = app.page;
  const w = 'window.__SHELL__.window.getCurrentWindow()';
  assert.deepEqual(await page.settle(`${w}.isMaximized()`), { ok: true, value: false });
  assert.deepEqual(await page.settle(`${w}.title()`), { ok: true, value: 'TELVAR Launcher' });
  assert.deepEqual(await page.settle(`${w}.innerSize()`), { ok: true, value: { width: 1280, height: 800 } });
  assert.deepEqual(await page.settle(`${w}.isResizable()`), { ok: true, value: false });
  for (const [call, op] of [
    ['setSize({ width: 10, height: 10 })', 'set_size'],
    ["setTitle('x')", 'set_title'],
    ['startResizeDragging()', 'start_resize_dragging'],
    ['center()', 'center'],
  ]) {
    assert.deepEqual(await page.settle(`${w}.${call}`), {
      ok: false,
      reason: `Command window.${op} not allowed by ACL`,
    });
  }
  assert.equal(L.findWindow('TELVAR Launcher').width, 1280);

  // Maximising lifts the fixed size while it lasts; restoring brings it back.
  assert.deepEqual(await page.settle(`${w}.maximize().then(() => ${w}.isMaximized())`), { ok: true, value: true });
  assert.doesNotMatch(L.windowProps(win.id), /program specified maximum size: 1280 by 800/);
  assert.deepEqual(await page.settle(`${w}.toggleMaximize().then(() => ${w}.isMaximized())`), {
    ok: true,
    value: false,
  });
  assert.match(L.windowProps(win.id), /program specified maximum size: 1280 by 800/);
});

test('hiding keeps the process running; showing brings the window back', async () => {
  const page = app.page;
  const w = 'window.__SHELL__.window.getCurrentWindow()';
  assert.deepEqual(await page.settle(`${w}.hide().then(() => ${w}.isVisible())`), { ok: true, value: false });
  await L.until('the window to be unmapped', () => L.mapState(win.id) === 'IsUnMapped');
  assert.equal(app.done, false);
  assert.deepEqual(await page.settle(`${w}.show().then(() => ${w}.setFocus()).then(() => ${w}.isVisible())`), {
    ok: true,
    value: true,
  });
  await L.until('the window to be mapped again', () => L.mapState(win.id) === 'IsViewable');
});

test("the core's window commands act on the real window", async () => {
  const page = app.page;
  const call = (name) => page.settle(`window.__SHELL__.core.invoke('${name}')`);
  const w = 'window.__SHELL__.window.getCurrentWindow()';
  // This bare X server has no notification area: hide_to_tray minimises the window instead of
  // hiding it where nothing could bring it back.
  assert.deepEqual(await call('hide_to_tray'), { ok: true, value: null });
  assert.deepEqual(await page.eval(`Promise.all([${w}.isMinimized(), ${w}.isVisible()])`), [true, true]);
  assert.notEqual(L.mapState(win.id), 'IsUnMapped');
  assert.equal(app.done, false);
  assert.deepEqual(await call('restore_from_tray'), { ok: true, value: null });
  assert.equal(await page.eval(`${w}.isMinimized()`), false);
  await L.until('the window to be viewable', () => L.mapState(win.id) === 'IsViewable');

  // show_window leaves a minimised window minimised; restore_from_tray restores it.
  assert.equal(await page.eval(`${w}.minimize().then(() => ${w}.isMinimized())`), true);
  assert.deepEqual(await call('show_window'), { ok: true, value: null });
  assert.equal(await page.eval(`${w}.isMinimized()`), true);
  assert.deepEqual(await call('restore_from_tray'), { ok: true, value: null });
  assert.equal(await page.eval(`${w}.isMinimized()`), false);
});

test('the folder picker starts in the given folder and answers the choice, or null when cancelled', async () => {
  const page = app.page;
  const start = path.join(home.HOME, 'Games', 'Pick');
  fs.mkdirSync(start, { recursive: true });
  const dialog = () =>
    L.launcherWindows().find((w) => w.name.startsWith('Найти каталог') && L.mapState(w.id) === 'IsViewable');
  const pick = async (args, key) => {
    await page.eval(`void (window.__pick = window.__SHELL__.core.invoke('pick_game_folder', ${args})
      .then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, reason: String(e) })))`);
    await L.until('the folder dialog', dialog);
    // The page goes on working while the dialog waits.
    assert.equal(await page.eval('window.__SHELL__.window.getCurrentWindow().title()'), 'TELVAR Launcher');
    L.xdotool('key', key);
    return page.eval('window.__pick');
  };
  assert.deepEqual(await pick(JSON.stringify({ defaultPath: start }), 'Return'), { ok: true, value: start });
  assert.deepEqual(await pick(JSON.stringify({ defaultPath: path.join(start, 'missing') }), 'Escape'), {
    ok: true,
    value: null,
  });

  // With the window put away by the close button's command, the dialog closing ends nothing.
  await page.eval("window.__SHELL__.core.invoke('hide_to_tray')");
  assert.deepEqual(await pick('{}', 'Escape'), { ok: true, value: null });
  assert.equal(app.done, false);
  assert.equal(await page.eval("window.__SHELL__.core.invoke('restore_from_tray')"), null);
  await L.until('the window to be mapped again', () => L.mapState(win.id) === 'IsViewable');
});

test('inline scripts do not run; inline styles apply', async () => {
  const r = await app.page.eval(`new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve({ directive: e.effectiveDirective, ran: window.__inlineRan === true }), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
  })`);
  assert.deepEqual(r, { directive: 'script-src-elem', ran: false });
  assert.equal(await app.page.eval('window.__inlineRan'), undefined);
  assert.equal(
    await app.page.eval(`(() => { const d = document.createElement('div');
    d.setAttribute('style', 'width: 7px'); document.body.appendChild(d); return getComputedStyle(d).width; })()`),
    '7px',
  );
});

test('the window keeps to its origin, opens no windows, and frames get no __SHELL__', async () => {
  const page = app.page;
  await page.eval('window.__stillHere = 1');
  assert.equal(await page.eval("window.open('launcher.html')"), null);
  // Refused before any request is made; a loopback address all the same.
  await page.send('Page.navigate', { url: 'http://127.0.0.1:9/elsewhere' }).catch(() => {});
  await page.eval(`new Promise((resolve) => { const a = document.createElement('a');
    a.href = 'http://127.0.0.1:9/link'; document.body.appendChild(a); a.click(); setTimeout(resolve, 300); })`);
  assert.deepEqual(await page.eval('[location.href, window.__stillHere]'), ['telvar://app/launcher.html', 1]);
  const frame = await page.eval(`new Promise((resolve) => { const f = document.createElement('iframe');
    f.onload = () => resolve({ loaded: !!f.contentDocument.getElementById('launcher-body'), shell: typeof f.contentWindow.__SHELL__ });
    f.src = 'launcher.html'; document.body.appendChild(f); })`);
  assert.deepEqual(frame, { loaded: true, shell: 'undefined' });
  assert.equal(await page.eval('typeof window.__SHELL__.core.invoke'), 'function');
});

test('a second start opens a second, independent window', async () => {
  const second = await L.Launcher.start(home);
  try {
    // The page target shows up before its document has the injected script interface.
    await L.until('the script interface in the second window', () =>
      second.page.eval(
        "document.body?.dataset.ready === 'true' && typeof window.__SHELL__?.window?.getCurrentWindow === 'function'",
      ),
    );
    await L.until(
      'two windows',
      () => L.launcherWindows().filter((w) => w.width === 1280 && w.height === 800).length === 2,
    );
    // The page target shows up before its script interface is in place; a busy machine shows it.
    await L.until('the page script of the second window', () =>
      second.page.eval("document.body.dataset.ready === 'true'"),
    );
    assert.equal(await second.page.eval('window.__SHELL__.window.getCurrentWindow().title()'), 'TELVAR Launcher');
    second.proc.kill('SIGTERM');
    assert.deepEqual(await second.ended(), { code: 0, signal: null });
    assert.equal(app.done, false);
  } finally {
    if (!second.done) second.proc.kill('SIGKILL');
  }
});

test("engine flags from the environment keep the shell's own beside them (as root: no sandbox)", async (t) => {
  if (process.getuid() !== 0) return t.skip('only a process running as root needs a flag of the shell to start');
  const other = L.makeHome();
  const flagged = await L.Launcher.start({ ...other, QTWEBENGINE_CHROMIUM_FLAGS: '--disable-background-networking' });
  try {
    await L.until('the page script with flags from the environment', () =>
      flagged.page.eval("document.body.dataset.ready === 'true'"),
    );
    flagged.proc.kill('SIGTERM');
    assert.deepEqual(await flagged.ended(), { code: 0, signal: null });
  } finally {
    if (!flagged.done) flagged.proc.kill('SIGKILL');
    fs.rmSync(other.HOME, { recursive: true, force: true });
  }
});

test('closing the window ends the process with 0; local storage survives; SIGTERM ends it with 0', async () => {
  await app.page.eval("localStorage.setItem('telvar-smoke', 'kept')");
  app.page.settle('window.__SHELL__.window.getCurrentWindow().close()').catch(() => {});
  assert.deepEqual(await app.ended(), { code: 0, signal: null });

  const again = await L.Launcher.start(home);
  try {
    await L.until('the page again', () => again.page.eval("document.readyState === 'complete'"));
    assert.equal(await again.page.eval("localStorage.getItem('telvar-smoke')"), 'kept');
    again.proc.kill('SIGTERM');
    assert.deepEqual(await again.ended(), { code: 0, signal: null });
  } finally {
    if (!again.done) again.proc.kill('SIGKILL');
  }
});

test('without a display the start fails with 101 and the reason on standard error', async () => {
  const { spawnSync } = require('node:child_process');
  const env = { ...process.env, ...L.makeHome() };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(process.env.TELVAR_LAUNCHER, [], { env, encoding: 'utf8', timeout: 20000 });
  fs.rmSync(env.HOME, { recursive: true, force: true });
  assert.equal(r.status, 101);
  assert.match(r.stderr, /^uygulama baslatilamadi: .+/m);
});
