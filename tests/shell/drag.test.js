// The title bar with real input (xdotool): a drag moves the window, a double press toggles it
// between maximised and normal. Run on a bare X server and, with TELVAR_WINDOW_MANAGER naming one
// (openbox), under a window manager, whose move takes the pointer until the button is released.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { isDeepStrictEqual } = require('node:util');
const L = require('./lib');

// No single case may hang the run.
const test = (name, fn) => nodeTest(name, { timeout: 60000 }, fn);

const WINDOW_MANAGER = process.env.TELVAR_WINDOW_MANAGER || '';
const home = L.makeHome();
const W = 'window.__SHELL__.window.getCurrentWindow()';
let wm;
let app;

// The window "main" where the X server has it, also inside a window manager's frame.
const main = () => L.launcherWindows().find((w) => w.name === 'TELVAR Launcher' && w.width > 1);
const maximized = () => app.page.eval(`${W}.isMaximized()`);
// What the page has asked of the shell's window since the last call, and the releases it saw.
const shellCalls = () => app.page.eval('window.__seen.calls.splice(0)');
const releases = () => app.page.eval('window.__seen.releases');
// A call the shell has answered: everything the page asked before has been carried out.
const roundTrip = () => maximized();

before(async () => {
  if (WINDOW_MANAGER) {
    let wmErr = '';
    wm = spawn(WINDOW_MANAGER, ['--sm-disable'], {
      env: { ...process.env, ...home },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    wm.stderr.on('data', (d) => {
      wmErr += d;
    });
    await L.until('the window manager', () => {
      if (wm.exitCode !== null) throw new Error(`${WINDOW_MANAGER} ended (${wm.exitCode}): ${wmErr}`);
      return /window id # 0x/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
    });
  }
  app = await L.Launcher.start(home);
  await L.until('the page script', () => app.page.eval("document.body.dataset.ready === 'true'"));
  await L.until('the window "main"', () => {
    const w = main();
    return w && L.mapState(w.id) === 'IsViewable';
  });
  // Records the page's calls on the shell's window and the releases of the left button it sees.
  await app.page.eval(`(() => {
    window.__seen = { calls: [], releases: 0 };
    const t = qt.webChannelTransport;
    const send = t.send.bind(t);
    t.send = (m) => {
      const text = String(m);
      if (text.includes('"window.')) window.__seen.calls.push(JSON.parse(text).args[1]);
      send(m);
    };
    document.addEventListener('mouseup', (e) => { if (e.button === 0) window.__seen.releases++; }, true);
  })()`);
});

after(() => {
  if (app && !app.done) app.proc.kill('SIGKILL');
  if (wm) wm.kill('SIGKILL');
  fs.rmSync(home.HOME, { recursive: true, force: true });
});

// Presses are made at points of the title bar well apart, so that presses of one case never count
// as a double press with those of another, however quickly they follow each other. A double press
// is two clicks 100 ms apart, as a player makes them: well within the double-press interval of the
// toolkit, and time enough for a window manager to take the pointer after the first.

test('a press on the title bar without a move asks the shell for nothing', async () => {
  const win = main();
  await shellCalls();
  const seen = await releases();
  L.xdotool('mousemove', win.x + 300, win.y + 16, 'click', 1);
  await L.until('the press and release to reach the page', async () => (await releases()) > seen);
  await roundTrip();
  assert.deepEqual(
    (await shellCalls()).filter((c) => c !== 'window.is_maximized'),
    [],
  );
  assert.deepEqual(main(), win);
});

test('a drag on the title bar moves the window with the pointer', async () => {
  const start = main();
  let pointer = { x: start.x + 500, y: start.y + 16 };
  L.xdotool('mousemove', pointer.x, pointer.y, 'mousedown', 1);
  // A move of a few pixels with the button held is what starts the drag.
  const step = () => {
    pointer = { x: pointer.x + 3, y: pointer.y + 2 };
    L.xdotool('mousemove', pointer.x, pointer.y);
  };
  step();
  step();
  await L.until('the drag asked of the shell', async () => {
    const calls = await shellCalls();
    if (calls.includes('window.start_dragging')) return true;
    step();
    return false;
  });
  if (!WINDOW_MANAGER) {
    // Nothing on a bare X server moves windows: the shell refuses, and the window stays.
    await roundTrip();
    step();
    L.xdotool('mouseup', 1);
    await roundTrip();
    assert.deepEqual(main(), start);
    return;
  }
  // The window manager takes the window once it has the request; from then on the window keeps
  // its distance to the pointer.
  const moved = await L.until('the window manager to move the window', () => {
    const w = main();
    if (w.x !== start.x || w.y !== start.y) return w;
    step();
    return null;
  });
  const offset = { x: pointer.x - moved.x, y: pointer.y - moved.y };
  pointer = { x: pointer.x + 120, y: pointer.y + 80 };
  L.xdotool('mousemove', pointer.x, pointer.y);
  await L.until('the window at the pointer', () => {
    const w = main();
    return w.x === pointer.x - offset.x && w.y === pointer.y - offset.y;
  });
  L.xdotool('mouseup', 1);
  const end = main();
  assert.ok(end.x - start.x >= 120 && end.y - start.y >= 80, JSON.stringify({ start, end }));
  assert.deepEqual([end.width, end.height], [1280, 800]);
  // The move ends with the release: a pointer moving without the button reaches the page again
  // and leaves the window where it is.
  await app.page.eval(
    'void (window.__hover = null, document.addEventListener("mousemove", (e) => { window.__hover = [e.screenX, e.screenY]; }, true))',
  );
  L.xdotool('mousemove', end.x + 700, end.y + 300);
  await L.until('the pointer over the page again', async () => {
    const at = await app.page.eval('window.__hover');
    return at && at[0] === end.x + 700 && at[1] === end.y + 300;
  });
  assert.deepEqual(main(), end);
});

test('a double press on the title bar maximises the window; another restores it where it was', async () => {
  const normal = main();
  const screen = L.screenSize();
  await shellCalls();
  L.xdotool('mousemove', normal.x + 700, normal.y + 16, 'click', '--repeat', 2, '--delay', 100, 1);
  await L.until('the window to be maximised', maximized);
  if (WINDOW_MANAGER) {
    await L.until('the window to fill the screen', () => {
      const w = main();
      return w.width === screen.width && w.height === screen.height;
    });
  }
  assert.deepEqual(
    (await shellCalls()).filter((c) => c !== 'window.is_maximized'),
    ['window.toggle_maximize'],
  );

  // The bar of the maximised window lies along the top of the screen.
  const big = main();
  L.xdotool('mousemove', big.x + 900, big.y + 16, 'click', '--repeat', 2, '--delay', 100, 1);
  await L.until('the window to be restored', async () => !(await maximized()));
  if (WINDOW_MANAGER) await L.until('the window back where it was', () => isDeepStrictEqual(main(), normal));
  assert.deepEqual(
    (await shellCalls()).filter((c) => c !== 'window.is_maximized'),
    ['window.toggle_maximize'],
  );
  assert.match(L.windowProps(normal.id), /program specified maximum size: 1280 by 800/);
});
