// Qt's own dialogs that the page opens, the folder picker of the settings tab and the file picker
// of the skin, read as assistive technology reads them: they speak Russian as the page does.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const P = require('./lib');
const X = require('../shell/lib');
const { World } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 90000 }, fn);

let world;
let home;
let a11y;
let app;

before(async () => {
  world = await World.start();
  home = P.makeHome();
  a11y = await P.Accessibility.start(path.join(home.HOME, 'a11y'));
  Object.assign(home, a11y.env());
  app = await P.startLauncher(home);
  await P.withStoredToken(app, world.issueToken());
});

after(async () => {
  await P.teardown(app, world, null);
  if (a11y) a11y.stop();
  await P.teardown(null, null, home);
});

// Presses `trigger` on the page, reads the dialog it opens, closes it with Escape, and checks
// that it speaks Russian: its title, its labels, its confirm and cancel buttons, and every other
// button (the tool buttons too: "Назад", "Создать папку", ...) without a Latin letter.
async function checkDialog(trigger, { title, labels, confirm }) {
  await P.click(app.page, trigger);
  const [dialog] = await P.until(`the dialog of ${trigger}`, () => {
    const shown = a11y.dialogs();
    return shown.length > 0 && shown[0].nodes.some((n) => n.role === 'push button') && shown;
  });
  X.screenshot(`dialog-${trigger.replace(/\W/g, '')}.png`);
  P.xdotool('key', 'Escape');
  await P.until('the dialog to close', () => a11y.dialogs().length === 0);
  const named = (role) => dialog.nodes.filter((n) => n.role === role && n.name !== '').map((n) => n.name);
  const buttons = named('push button');
  assert.equal(dialog.name, title);
  assert.deepEqual(named('label'), labels);
  assert.ok(buttons.includes(confirm) && buttons.includes('Отмена'), JSON.stringify(buttons));
  for (const b of buttons) assert.ok(!/[A-Za-z]/.test(b), JSON.stringify(buttons));
}

test('the folder picker of the settings tab speaks Russian', async () => {
  await P.click(app.page, '.nav__btn[data-tab="settings"]');
  const folder = () => app.page.eval("document.getElementById('game-path-input').value");
  const before = await folder();
  await checkDialog('#btn-change-path', {
    title: 'Найти каталог',
    labels: ['Перейти к:', 'Каталог:', 'Типы файлов:'],
    confirm: 'Выбрать',
  });
  // Cancelled: the page's folder stays.
  assert.equal(await folder(), before);
});

test('the file picker of the skin speaks Russian', async () => {
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await checkDialog('#btn-change-skin', {
    title: 'Открыть',
    labels: ['Перейти к:', 'Имя файла:', 'Типы файлов:'],
    confirm: 'Открыть',
  });
  // Nothing was chosen: the skin's buttons stay as they were.
  assert.equal(await app.page.eval("document.getElementById('btn-change-skin').hidden"), false);
});
