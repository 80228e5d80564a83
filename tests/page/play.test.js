// The Play road against the demo world: sign-in record, client file synchronisation from the
// site's manifest, the launch of the stand-in game through the mirror, the button following
// every stage, and the failures that bring it back.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const P = require('./lib');
const { World } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 180000 }, fn);
const FRONTEND = process.env.TELVAR_FRONTEND || path.join(__dirname, '../../frontend');

let world;
let home;
let app;

const toasts = () => P.toasts(app.page);
const dropToasts = () => P.dropToasts(app.page);
const texts = () => app.page.eval('window.__playTexts');
const gameDir = () => path.join(home.HOME, 'Games', 'TELVAR');

// Pauses the page script where it hands the launch options over and reads them there.
async function catchLaunchOptions(page) {
  const lines = fs.readFileSync(path.join(FRONTEND, 'js', 'main.js'), 'utf8').split('\n');
  const line = lines.findIndex((l) => l.includes('await launcherAPI.launch(options);'));
  assert.ok(line > 0);
  await page.send('Debugger.enable');
  const { breakpointId } = await page.send('Debugger.setBreakpointByUrl', {
    lineNumber: line,
    urlRegex: 'js/main\\.js$',
  });
  return new Promise((resolve, reject) => {
    const onMessage = async (m) => {
      const msg = JSON.parse(m);
      if (msg.method !== 'Debugger.paused') return;
      page.ws.off('message', onMessage);
      try {
        const frame = msg.params.callFrames[0].callFrameId;
        const r = await page.send('Debugger.evaluateOnCallFrame', {
          callFrameId: frame,
          expression: 'JSON.stringify(options)',
        });
        await page.send('Debugger.removeBreakpoint', { breakpointId });
        await page.send('Debugger.resume');
        await page.send('Debugger.disable');
        if (typeof r.result.value !== 'string')
          throw new Error('paused where no launch options are: ' + JSON.stringify(r.result));
        resolve(JSON.parse(r.result.value));
      } catch (e) {
        reject(e);
      }
    };
    page.ws.on('message', onMessage);
  });
}

before(async () => {
  world = await World.start();
  home = P.makeHome();
  app = await P.startLauncher(home);
  await P.withStoredToken(app, world.issueToken());
});

after(() => P.teardown(app, world, home));

test('the whole road: every stage on the button, the game starts and ends, the button is back', async () => {
  const page = app.page;
  await P.recordPlayButton(page);
  await page.eval(
    `window.__launchArgs = null; launcherAPI.onLaunchEvent((e) => { if (e.type === 'arguments') window.__launchArgs = e.data; }); true`,
  );
  const options = catchLaunchOptions(page);
  await P.click(page, '#btn-play');
  assert.deepEqual(await options, {
    loader: 'fabric',
    mcVersion: '1.20.1',
    memory: 4,
    fabricLoaderVersion: '0.16.10',
    closeOnLaunch: false,
    downloadMirror: 'mirror',
  });
  await P.until('the game to run', async () => (await texts()).some((t) => t[0] === 'Игра запущена'), 120000);
  await P.until('the game to end', async () => (await texts()).at(-1)[0] === 'Играть', 120000);

  const seen = await texts();
  const labels = seen.map((t) => t[0]);
  assert.deepEqual(labels.slice(0, 4), ['Играть', 'Подготовка...', 'Проверка модов...', 'Проверка файлов сборки...']);
  const downloads = [
    'Загрузка клиента: 25% (1/4)',
    'Загрузка клиента: 50% (2/4)',
    'Загрузка клиента: 75% (3/4)',
    'Загрузка клиента: 100% (4/4)',
  ];
  assert.deepEqual(labels.slice(4, 8), downloads);
  assert.equal(labels[8], 'Запуск клиента...');
  assert.equal(labels[9], 'Проверка Java...');
  const tail = labels.slice(-3);
  assert.deepEqual(tail, ['Запуск Minecraft...', 'Игра запущена', 'Играть']);
  // Busy the whole way, ready at the end.
  assert.ok(
    seen.slice(1, -1).every((t) => t[1] === true),
    JSON.stringify(seen),
  );
  assert.equal(seen.at(-1)[1], false);

  // The site's record of the player reached the launch; the client set is in the game folder.
  const args = await page.eval('window.__launchArgs');
  assert.ok(args.includes('-Xmx4G'), JSON.stringify(args));
  assert.ok(args.includes('telvar.demo.Knot'), JSON.stringify(args));
  assert.ok(args.includes('DemoPlayer'), JSON.stringify(args));
  assert.ok(
    args.includes(World.demoUser().minecraftUuid.replace(/-/g, '')) ||
      args.includes(World.demoUser().minecraftUuid) ||
      args.includes('[REDACTED]'),
  );
  for (const f of world.clientFiles) assert.deepEqual(fs.readFileSync(path.join(gameDir(), f.path)), f.data, f.path);
  // Through the download mirror, not the official hosts; the Fabric profile of our loader version.
  const requests = world.gameRequests();
  assert.ok(requests['bmclapi2.bangbang93.com'] > 0, JSON.stringify(requests));
  assert.equal(requests['piston-meta.mojang.com'], 0, JSON.stringify(requests));
  assert.ok(
    world.hosts['meta.fabricmc.net'].requests
      .concat(world.hosts['bmclapi2.bangbang93.com'].requests)
      .some((r) => r.path.includes('/1.20.1/0.16.10/profile/json')),
  );
  assert.deepEqual(await toasts(), []);
});

test('a second press while busy starts nothing; a failing sync shows its text and never launches', async () => {
  const page = app.page;
  const manifests = world.site.seen('/api/launcher/manifest').length;
  const versions = world.gameRequests();
  const original = world.site.routes.get('GET /api/launcher/manifest');
  world.site.route('GET', '/api/launcher/manifest', (req, body, res) => P.json(res, 500, { message: 'down' }));
  await P.recordPlayButton(page);
  await page.eval("document.getElementById('btn-play').click(); document.getElementById('btn-play').click()");
  await P.until('the failure toast', async () => (await toasts()).length > 0);
  const [[title, text]] = await toasts();
  assert.equal(title, 'Ошибка запуска');
  // The synchronisation's own text, unchanged.
  assert.equal(text, 'Сервер вернул ошибку HTTP 500 Internal Server Error');
  assert.equal((await toasts()).length, 1);
  assert.deepEqual((await texts()).at(-1), ['Играть', false]);
  assert.equal(world.site.seen('/api/launcher/manifest').length, manifests + 1);
  assert.deepEqual(world.gameRequests(), versions);
  world.site.route('GET', '/api/launcher/manifest', original);
  await dropToasts();
});

test('a player name of blanks is sent empty and refused by the back end', async () => {
  const page = app.page;
  await P.withStoredToken(app, world.issueToken({ username: '   ', minecraftUuid: null }));
  await P.click(page, '#btn-play');
  await P.until('the failure toast', async () => (await toasts()).length > 0);
  assert.deepEqual(await toasts(), [['Ошибка запуска', 'Имя игрока не может быть пустым']]);
  assert.equal(await P.text(page, '#btn-play'), 'Играть');
  assert.equal(await page.eval("document.getElementById('btn-play').disabled"), false);
  await dropToasts();
});

test('an update found while the game runs waits for its end; the back end refuses one meanwhile', async () => {
  const page = app.page;
  await P.withStoredToken(app, world.issueToken());
  const hold = path.join(gameDir(), 'demo-hold');
  fs.writeFileSync(hold, '');
  // A newer version from an address the back end refuses at once: its toast shows when the
  // offer goes ahead, without a download.
  world.version = { version: '9.0.0', url: 'https://elsewhere.example/setup.exe' };
  await P.recordPlayButton(page);
  await P.click(page, '#btn-play');
  await P.until('the game to run', async () => (await texts()).some((t) => t[0] === 'Игра запущена'), 120000);

  // The player turns the update switch off and on at once: each change's handler, once its
  // settings are saved, finds the switch on and checks, and both checks find the version.
  const checks = () =>
    page.eval(
      `performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/api/launcher/version') && e.responseEnd > 0).length`,
    );
  const before = await checks();
  await page.eval(
    "document.getElementById('toggle-updates').click(); document.getElementById('toggle-updates').click()",
  );
  assert.equal(await page.eval("document.getElementById('toggle-updates').checked"), true);
  await P.until('both checks to be answered', async () => (await checks()) === before + 2);
  // Later checks (the schedule restarted by the switch) find nothing new.
  world.version = { version: '1.0.0' };
  // Asked directly meanwhile, the back end refuses and the launcher goes on.
  assert.deepEqual(
    await page.settle("launcherAPI.installLauncherUpdate('https://telvar.ru/files/TELVAR-Launcher-Setup.exe', null)"),
    { ok: false, reason: 'Обновление отклонено: игра запущена или запускается' },
  );
  assert.equal(app.done, false);
  // By the time of that round trip through the shell the answers were read: nothing offered.
  assert.deepEqual(await toasts(), []);

  fs.rmSync(hold);
  await P.until('the game to end', async () => (await texts()).at(-1)[0] === 'Играть', 120000);
  await P.until('the held offer', async () => (await toasts()).length === 2);
  assert.deepEqual(await toasts(), [
    ['Обновление до версии 9.0.0', 'Скачиваем и запускаем установщик новой версии...'],
    ['Ошибка обновления', 'Обновление отклонено: недоверенный источник загрузки'],
  ]);
  await dropToasts();
});
