// The notification-area icon, clicked for real in a small X notification area (trayer).
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const L = require('./lib');

// No single case may hang the run.
const test = (name, fn) => nodeTest(name, { timeout: 40000 }, fn);

const home = L.makeHome();
const W = 'window.__SHELL__.window.getCurrentWindow()';
let tray;
let app;
let main;
let icon;

const visible = () => app.page.eval(`${W}.isVisible()`);
// The menu: a mapped window of the launcher other than the window "main" and the icon.
const menuOpen = () =>
  L.launcherWindows().some(
    (w) => w.id !== main.id && w.id !== icon.id && w.width > 50 && L.mapState(w.id) === 'IsViewable',
  );

// Clicks on the icon; a click soon after the one before would count as a double click.
let lastClick = 0;
async function click(button) {
  const wait = lastClick + 800 - Date.now();
  if (wait > 0) await L.sleep(wait);
  lastClick = Date.now();
  L.xdotool('mousemove', icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2), 'click', button);
}

before(async () => {
  let trayErr = '';
  tray = spawn(
    'trayer',
    [
      '--edge',
      'bottom',
      '--align',
      'right',
      '--widthtype',
      'pixel',
      '--width',
      '200',
      '--height',
      '32',
      '--SetDockType',
      'false',
      '--transparent',
      'false',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  tray.stderr.on('data', (d) => {
    trayErr += d;
  });
  await L.until('the notification area', () => {
    if (tray.exitCode !== null) throw new Error(`trayer ended (${tray.exitCode}): ${trayErr}`);
    return execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).includes('("panel" "trayer")');
  });
  app = await L.Launcher.start(home);
  await L.until('the page script', () => app.page.eval("document.body.dataset.ready === 'true'"));
  main = await L.until('the window "main"', () => L.findWindow('TELVAR Launcher'));
  icon = await L.until('the icon in the notification area', () =>
    L.launcherWindows().find((w) => w.id !== main.id && w.width > 8 && w.width <= 64 && w.y > 900),
  );
});

after(() => {
  if (app && !app.done) app.proc.kill('SIGKILL');
  if (tray) tray.kill('SIGKILL');
  fs.rmSync(home.HOME, { recursive: true, force: true });
});

test('the icon shows its picture in the notification area', () => {
  const shot = L.screenshot('tray.png');
  const orange = L.pixels(shot, icon.x, icon.y, icon.width, icon.height).some(
    ([r, g, b]) => r > 200 && g > 100 && b < 120,
  );
  assert.ok(orange, 'the icon draws the picture of the window icon');
});

test('a left click brings the hidden window back and restores a minimised one, without the menu', async () => {
  assert.equal(await app.page.eval(`${W}.hide().then(() => ${W}.isVisible())`), false);
  await L.until('the window to be unmapped', () => L.mapState(main.id) === 'IsUnMapped');
  await click(1);
  await L.until('the window to be shown', async () => (await visible()) && L.mapState(main.id) === 'IsViewable');
  assert.equal(menuOpen(), false);

  assert.equal(await app.page.eval(`${W}.minimize().then(() => ${W}.isMinimized())`), true);
  await click(1);
  await L.until('the window to be restored', async () => !(await app.page.eval(`${W}.isMinimized()`)));
  assert.equal(menuOpen(), false);
});

test("with a notification area the close button's command hides the window; the icon brings it back", async () => {
  assert.deepEqual(await app.page.settle("window.__SHELL__.core.invoke('hide_to_tray')"), { ok: true, value: null });
  await L.until('the window to be unmapped', () => L.mapState(main.id) === 'IsUnMapped');
  assert.equal(await app.page.eval(`${W}.isMinimized()`), false);
  await click(1);
  await L.until('the window to be shown', async () => (await visible()) && L.mapState(main.id) === 'IsViewable');
});

test('the icon acts when a button is released, not when it is pressed', async () => {
  const wait = lastClick + 800 - Date.now();
  if (wait > 0) await L.sleep(wait);
  await app.page.eval(`${W}.hide()`);
  await L.until('the window to be unmapped', () => L.mapState(main.id) === 'IsUnMapped');
  const centre = [icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2)];
  // Whatever a press does has happened well within this grace.
  const grace = 1000;

  L.xdotool('mousemove', ...centre, 'mousedown', 1);
  await L.sleep(grace);
  assert.equal(await visible(), false, 'a left press alone brings nothing back');
  assert.equal(menuOpen(), false);
  L.xdotool('mouseup', 1);
  await L.until('the window to be shown', async () => (await visible()) && L.mapState(main.id) === 'IsViewable');
  assert.equal(menuOpen(), false);

  await L.sleep(800); // not a double click
  await app.page.eval(`${W}.hide()`);
  await L.until('the window to be unmapped', () => L.mapState(main.id) === 'IsUnMapped');
  L.xdotool('mousedown', 3);
  await L.sleep(grace);
  assert.equal(menuOpen(), false, 'a right press alone opens no menu');
  L.xdotool('mouseup', 3);
  await L.until('the menu', menuOpen);
  assert.equal(await visible(), false);
  L.xdotool('key', 'Escape');
  await L.until('the menu to close', () => !menuOpen());
  lastClick = Date.now();
});

test('a right click opens the menu and leaves the window alone; "Открыть TELVAR Launcher" shows it', async () => {
  await app.page.eval(`${W}.hide()`);
  await L.until('the window to be unmapped', () => L.mapState(main.id) === 'IsUnMapped');
  await click(3);
  await L.until('the menu', menuOpen);
  assert.equal(L.mapState(main.id), 'IsUnMapped');
  assert.equal(await visible(), false);
  // Dismissing the menu of a hidden window ends nothing.
  L.xdotool('key', 'Escape');
  await L.until('the menu to close', () => !menuOpen());
  assert.equal(app.done, false);
  await click(3);
  await L.until('the menu', menuOpen);
  L.xdotool('key', 'Down', 'Return'); // the first item
  await L.until('the window to be shown', async () => (await visible()) && L.mapState(main.id) === 'IsViewable');
});

test('"Выход" ends the process with 0', async () => {
  await click(3);
  await L.until('the menu', menuOpen);
  L.xdotool('key', 'Down', 'Down', 'Return'); // the second item
  assert.deepEqual(await app.ended(), { code: 0, signal: null });
});
