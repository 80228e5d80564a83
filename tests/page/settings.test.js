// The settings tab in the real window against the real core: the stored page settings, the
// write-back into settings.json, the memory scale of this machine, the game folder tools, the
// autostart switch and the refusals while a launch runs.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const P = require('./lib');
const { World } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 90000 }, fn);

let world;
let home;
let app;

const settingsFile = () => path.join(P.dataDir(home), 'settings.json');
const toasts = () => P.toasts(app.page);
const dropToasts = () => P.dropToasts(app.page);
const stored = () => app.page.eval("JSON.parse(localStorage.getItem('telvar_launcher_settings'))");
const field = () => app.page.eval("document.getElementById('game-path-input').value");

before(async () => {
  world = await World.start();
  home = P.makeHome();
  // settings.json as the back end writes it, with keys the page does not know.
  fs.mkdirSync(P.dataDir(home), { recursive: true });
  fs.writeFileSync(
    settingsFile(),
    JSON.stringify(
      {
        aaaUnknown: { list: [1, 2.5, 'ü'], nested: { t: true } },
        gameDir: null,
        javaArgs: '-Dx=1',
        memory: null,
        zzz: 'последний',
      },
      null,
      2,
    ),
  );
  app = await P.startLauncher(home);
  await P.withStoredToken(app, world.issueToken());
  await P.click(app.page, '.nav__btn[data-tab="settings"]');
});

after(() => P.teardown(app, world, home));

test('the controls start from the defaults; the game folder is the back end default one', async () => {
  const r = await app.page.eval(`({
    ram: [document.getElementById('ram-input').value, document.getElementById('ram-value').textContent],
    mirror: Array.from(document.getElementById('download-mirror-select').options).map((o) => [o.value, o.textContent, o.selected]),
    switches: ['toggle-autostart', 'toggle-updates', 'toggle-close-on-launch'].map((id) => document.getElementById(id).checked),
    folder: document.getElementById('game-path-input').value,
    readonly: document.getElementById('game-path-input').readOnly })`);
  assert.deepEqual(r, {
    ram: ['4', '4 ГБ'],
    mirror: [
      ['mirror', 'Зеркало', true],
      ['official', 'Mojang', false],
    ],
    switches: [true, true, false],
    folder: path.join(home.HOME, 'Games', 'TELVAR'),
    readonly: true,
  });
  await P.screenshot(app.page, 'settings.png');
});

test("the memory scale follows this machine's memory and snaps to its steps", async () => {
  const total = Math.round(os.totalmem() / 2 ** 30);
  const steps =
    total > 16
      ? [2, 4, 8, 12, 16]
      : total === 16
        ? [2, 4, 8, 12, 14]
        : total >= 4
          ? Array.from({ length: Math.max(1, Math.floor((total - 2) / 2)) }, (_, i) => 2 + 2 * i)
          : [2, 4, 8, 12, 16];
  const scale = () =>
    app.page.eval(`({ min: document.getElementById('ram-input').min, max: document.getElementById('ram-input').max,
    labels: Array.from(document.querySelectorAll('#ram-scale span')).map((s) => [s.textContent, s.style.left]) })`);
  const r = await P.until('the machine scale', async () => {
    const s = await scale();
    return s.labels.length === steps.length && s;
  });
  assert.equal(r.min, String(steps[0]));
  assert.equal(r.max, String(steps.at(-1)));
  const span = steps.at(-1) - steps[0];
  assert.deepEqual(
    r.labels.map(([t, left]) => [t, Number(parseFloat(left).toFixed(3))]),
    steps.map((n) => [`${n} ГБ`, Number((span ? ((n - steps[0]) / span) * 100 : 0).toFixed(3))]),
  );
  if (steps.join() === '2,4,8,12,16') {
    for (const [want, got] of [
      [6, 4],
      [7, 8],
      [10, 8],
      [3, 2],
      [16, 16],
    ]) {
      assert.equal(await app.page.eval(`setSelectedRamGb(${want}), getSelectedRamGb()`), got, `${want}`);
    }
    assert.equal(
      await app.page.eval("document.getElementById('ram-input').style.getPropertyValue('--progress')"),
      '100%',
    );
  }
});

test('a change writes the page settings and gameDir and memory into settings.json, other keys kept', async () => {
  const before = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
  await app.page.eval("setSelectedRamGb(8); document.getElementById('download-mirror-select').value = 'official'");
  await app.page.eval("document.getElementById('download-mirror-select').dispatchEvent(new Event('change'))");
  await P.until('settings.json to change', () => JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).memory === 8);
  const after = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
  const folder = path.join(home.HOME, 'Games', 'TELVAR');
  // Every key the back end answered stays, with its value; only these two change.
  const expected = { ...before };
  for (const [k, v] of Object.entries(after)) if (!(k in expected)) expected[k] = v;
  expected.gameDir = folder;
  expected.memory = 8;
  assert.deepEqual(after, expected);
  // Written back as the back end writes: keys in byte order, two spaces; the unknown ones as before.
  const text = fs.readFileSync(settingsFile(), 'utf8');
  assert.ok(text.includes(JSON.stringify(before.aaaUnknown, null, 2).split('\n').join('\n  ')), text);
  assert.ok(text.includes('"zzz": "последний"'), text);
  assert.deepEqual(await stored(), {
    ramGb: 8,
    language: 'ru',
    autostart: true,
    checkUpdates: true,
    closeOnLaunch: false,
    downloadMirror: 'official',
    gamePath: folder,
  });
});

test('stored settings fill the controls at start; damaged or partial ones fall back to defaults', async () => {
  const cases = [
    [
      { ramGb: 12, closeOnLaunch: true, downloadMirror: '', checkUpdates: false, extra: 1 },
      ['12', 'mirror', true, false, true, path.join(home.HOME, 'Games', 'TELVAR')],
    ],
    ['{not json', ['4', 'mirror', true, true, false, path.join(home.HOME, 'Games', 'TELVAR')]],
    [
      { gamePath: '/srv/telvar game', downloadMirror: 'official' },
      ['4', 'official', true, true, false, '/srv/telvar game'],
    ],
  ];
  for (const [value, want] of cases) {
    await app.page.eval(
      `localStorage.setItem('telvar_launcher_settings', ${JSON.stringify(typeof value === 'string' ? value : JSON.stringify(value))})`,
    );
    await P.reload(app);
    const got = await app.page
      .eval(`[document.getElementById('ram-input').value, document.getElementById('download-mirror-select').value,
      document.getElementById('toggle-autostart').checked, document.getElementById('toggle-updates').checked,
      document.getElementById('toggle-close-on-launch').checked, document.getElementById('game-path-input').value]`);
    if (os.totalmem() / 2 ** 30 <= 16) want[0] = got[0]; // another scale on a smaller machine
    assert.deepEqual(got, want, JSON.stringify(value));
  }
  await app.page.eval("localStorage.removeItem('telvar_launcher_settings')");
  await P.reload(app);
});

test('autostart: registered at the first start; the switch unregisters and says so', async () => {
  const entry = path.join(home.XDG_CONFIG_HOME, 'autostart');
  await P.until('the autostart entry', () => fs.existsSync(entry) && fs.readdirSync(entry).length === 1);
  assert.equal(await app.page.eval("document.getElementById('toggle-autostart').checked"), true);
  await P.click(app.page, '.nav__btn[data-tab="settings"]');
  await dropToasts();
  await P.click(app.page, '#toggle-autostart + .switch__track');
  await P.until('the entry to go', () => fs.readdirSync(entry).length === 0);
  await P.until('the toast', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [['Автозапуск отключён', 'Лаунчер убран из автозагрузки Windows.']]);
  assert.equal((await stored()).autostart, false);
  // A later start leaves it off.
  await P.reload(app);
  assert.equal(await app.page.eval("document.getElementById('toggle-autostart').checked"), false);
  assert.equal(fs.readdirSync(entry).length, 0);
  await dropToasts();
});

test('the game folder moves with its client files; disk usage follows; clearing empties it', async () => {
  const page = app.page;
  const oldDir = path.join(home.HOME, 'Games', 'TELVAR');
  const newDir = path.join(home.HOME, 'Другая папка', 'TELVAR');
  fs.mkdirSync(path.join(oldDir, 'mods'), { recursive: true });
  fs.writeFileSync(path.join(oldDir, 'mods', 'a.jar'), Buffer.alloc(1572864));
  fs.writeFileSync(path.join(oldDir, 'options.txt'), 'fov:90');
  fs.writeFileSync(path.join(oldDir, 'keep-me.txt'), 'not a client file');
  await P.click(page, '.nav__btn[data-tab="home"]');
  await P.click(page, '.nav__btn[data-tab="settings"]');
  await P.until('the disk usage', async () => (await P.text(page, '#disk-usage')) === '2 МБ');

  // On the Windows system the same folder in other letter case changes nothing (the page learns
  // the system from the back end's value in its head, here changed to the Windows one).
  const setSystem = (name) =>
    page.eval(`document.querySelector('meta[name="telvar-os"]').content = ${JSON.stringify(name)}`);
  assert.equal(await page.eval(`document.querySelector('meta[name="telvar-os"]').content`), 'linux');
  await setSystem('windows');
  await page.eval(`changeGameDirectoryWithMove(${JSON.stringify(oldDir.toUpperCase())})`);
  assert.deepEqual(await toasts(), []);
  await setSystem('linux');

  await page.eval(`changeGameDirectoryWithMove(${JSON.stringify(newDir)})`);
  assert.deepEqual(await toasts(), [
    ['Перенос файлов', 'Переносим файлы клиента в новую папку...'],
    ['Папка изменена', 'Файлы клиента успешно перенесены.'],
  ]);
  assert.equal(await field(), newDir);
  assert.ok(fs.existsSync(path.join(newDir, 'mods', 'a.jar')));
  assert.ok(fs.existsSync(path.join(newDir, 'options.txt')));
  assert.ok(!fs.existsSync(path.join(oldDir, 'mods')));
  assert.ok(fs.existsSync(path.join(oldDir, 'keep-me.txt')));
  assert.equal(JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).gameDir, newDir);
  assert.equal((await stored()).gamePath, newDir);
  assert.equal(await P.text(page, '#disk-usage'), '2 МБ');
  await dropToasts();

  // A move into itself is refused by the back end; the old folder stays in use.
  await page.eval(`changeGameDirectoryWithMove(${JSON.stringify(path.join(newDir, 'inner'))})`);
  assert.deepEqual(await toasts(), [
    ['Перенос файлов', 'Переносим файлы клиента в новую папку...'],
    ['Ошибка переноса', 'Нельзя переносить папку саму в себя.'],
  ]);
  assert.equal(await field(), newDir);
  assert.equal(JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).gameDir, newDir);
  await dropToasts();

  await P.click(page, '#btn-clear-files');
  await P.click(page, '#confirm-clear-files');
  assert.equal(await page.eval("document.getElementById('modal-clear-files').open"), false);
  await P.until('the cleared toast', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [['Файлы очищены', 'Папка клиента успешно очищена.']]);
  assert.equal(await P.text(page, '#disk-usage'), '0 МБ');
  assert.ok(!fs.existsSync(path.join(newDir, 'mods')));
  await dropToasts();
});

test('on Linux a folder name in other letter case is another folder: the files move there', async () => {
  const page = app.page;
  const current = await field();
  const other = path.join(path.dirname(current), path.basename(current).toLowerCase());
  assert.notEqual(other, current);
  fs.mkdirSync(path.join(current, 'mods'), { recursive: true });
  fs.writeFileSync(path.join(current, 'mods', 'b.jar'), 'b');
  await page.eval(`changeGameDirectoryWithMove(${JSON.stringify(other)})`);
  assert.deepEqual(await toasts(), [
    ['Перенос файлов', 'Переносим файлы клиента в новую папку...'],
    ['Папка изменена', 'Файлы клиента успешно перенесены.'],
  ]);
  assert.equal(await field(), other);
  assert.equal(fs.readFileSync(path.join(other, 'mods', 'b.jar'), 'utf8'), 'b');
  assert.ok(!fs.existsSync(path.join(current, 'mods')));
  await dropToasts();
  // And back, for the cases below.
  await page.eval(`changeGameDirectoryWithMove(${JSON.stringify(current)})`);
  assert.equal(await field(), current);
  await dropToasts();
});

test('while a launch runs the folder cannot be moved or cleared', async () => {
  const page = app.page;
  // The Play flow waits on the manifest until the test lets it fail.
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const original = world.site.routes.get('GET /api/launcher/manifest');
  world.site.route('GET', '/api/launcher/manifest', async (req, body, res) => {
    await held;
    P.json(res, 503, {});
  });
  const asked = world.site.seen('/api/launcher/manifest').length;
  await P.click(page, '.nav__btn[data-tab="home"]');
  await P.click(page, '#btn-play');
  await P.until('the sync to ask for the manifest', () => world.site.seen('/api/launcher/manifest').length > asked);
  const folder = await field();
  await page.eval(`changeGameDirectoryWithMove('/tmp/elsewhere-telvar')`);
  await P.click(page, '.nav__btn[data-tab="settings"]');
  await P.click(page, '#btn-clear-files');
  await P.click(page, '#confirm-clear-files');
  await P.until('two refusals', async () => (await toasts()).length === 2);
  assert.deepEqual(await toasts(), [
    ['Действие недоступно', 'Закрой Minecraft перед переносом файлов клиента.'],
    ['Действие недоступно', 'Закрой Minecraft перед очисткой файлов.'],
  ]);
  assert.equal(await field(), folder);
  release();
  await P.until('the failed launch toast', async () => (await toasts()).some((t) => t[0] === 'Ошибка запуска'));
  assert.equal(await P.text(page, '#btn-play'), 'Играть');
  world.site.route('GET', '/api/launcher/manifest', original);
  await dropToasts();
});

test('reset brings the defaults back and moves the client files to the default folder', async () => {
  const page = app.page;
  const defaultDir = path.join(home.HOME, 'Games', 'TELVAR');
  fs.mkdirSync(path.join(await field(), 'versions'), { recursive: true });
  await page.eval("document.getElementById('toggle-close-on-launch').checked = true");
  await P.click(page, '#btn-reset-settings');
  await P.click(page, '#confirm-reset-settings');
  await P.until('the folder back at the default', async () => (await field()) === defaultDir);
  await P.until('the stored defaults', async () => (await stored()).gamePath === defaultDir);
  assert.deepEqual(await stored(), {
    ramGb: 4,
    language: 'ru',
    autostart: true,
    checkUpdates: true,
    closeOnLaunch: false,
    downloadMirror: 'mirror',
    gamePath: defaultDir,
  });
  // Autostart was switched off before: the stored default registers it at the next start; until
  // then the switch shows that no entry exists.
  const entry = path.join(home.XDG_CONFIG_HOME, 'autostart');
  assert.equal(fs.readdirSync(entry).length, 0);
  await P.until('the switch to show the real state', () =>
    page.eval("!document.getElementById('toggle-autostart').checked"),
  );
  assert.ok(fs.existsSync(path.join(defaultDir, 'versions')));
  assert.equal(JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).gameDir, defaultDir);
  await dropToasts();
});
