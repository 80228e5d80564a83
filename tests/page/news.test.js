// The home tab's news and server status from the site, links through the back end, and the
// update check on the page's own clock (no sleeps), through to the installer the back end starts.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const P = require('./lib');
const { World, sha256 } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 90000 }, fn);

let world;
let home;
let app;

const toasts = () => P.toasts(app.page);
const dropToasts = () => P.dropToasts(app.page);
// Checks since the page that runs on the test's clock started (the first load may have made one).
let checksBefore = 0;
const versionChecks = () => world.site.seen('/api/launcher/version', 'GET').length - checksBefore;
const advance = (ms) => app.page.eval(`__testClock.advance(${ms})`);

before(async () => {
  world = await World.start();
  world.news = {
    server: { isOnline: true, online: '12', total: 1280 },
    news: [
      {
        title: '<img src=x onerror="window.__newsRan = 1">Первая',
        date: '12.05.2025',
        imageUrl: '/media/news/1.png',
        url: 'blog/first',
      },
      { title: '', date: '', imageUrl: 'data:image/png;base64,AAAA', url: 'data:text/html,x' },
      {
        title: 'Третья',
        date: 'вчера',
        imageUrl: 'https://telvar.ru/media/missing.png',
        url: 'https://telvar.ru/blog/third',
      },
      { title: 'Четвёртая', date: '1', imageUrl: '', url: '' },
      { title: 'Пятая', date: '2', imageUrl: '', url: '' },
    ],
  };
  home = P.makeHome();
  app = await P.startLauncher(home);
  // The page's clock from its first script on: the start's timers wait for the test.
  await P.installClockOnLoad(app.page);
  await P.withStoredToken(app, world.issueToken());
  checksBefore = world.site.seen('/api/launcher/version', 'GET').length;
});

after(() => P.teardown(app, world, home));

test('news and the server status come from one request; texts stay text; addresses resolve against the site', async () => {
  const page = app.page;
  await P.until('three news items', () => page.eval("document.querySelectorAll('.news-item').length === 3"));
  await P.until('the pictures to settle', () =>
    page.eval("Array.from(document.querySelectorAll('.news-item__img')).every((i) => i.complete)"),
  );
  const r = await page.eval(`({
    items: Array.from(document.querySelectorAll('#news-list > *')).map((e) => e.classList.contains('news-item') ? {
      href: e.getAttribute('href'), img: e.querySelector('img').getAttribute('src'),
      title: e.querySelector('.news-item__title').textContent, date: e.querySelector('.news-item__date').textContent,
      more: e.querySelector('.news-item__more').textContent, children: e.querySelector('.news-item__title').children.length } : e.id),
    state: [document.getElementById('server-state-text').textContent, document.getElementById('server-state-text').className],
    online: document.getElementById('online-count').textContent, total: document.getElementById('total-count').textContent,
    ran: window.__newsRan })`);
  assert.deepEqual(r.items, [
    {
      href: 'https://telvar.ru/blog/first',
      img: 'https://telvar.ru/media/news/1.png',
      title: '<img src=x onerror="window.__newsRan = 1">Первая',
      date: '12.05.2025',
      more: 'Подробнее →',
      children: 0,
    },
    {
      href: 'https://telvar.ru',
      img: 'images/hero.jpg',
      title: 'Новость TELVAR',
      date: '—',
      more: 'Подробнее →',
      children: 0,
    },
    // A picture that fails to load is replaced by the banner picture.
    {
      href: 'https://telvar.ru/blog/third',
      img: 'images/hero.jpg',
      title: 'Третья',
      date: 'вчера',
      more: 'Подробнее →',
      children: 0,
    },
    'all-news-link',
  ]);
  assert.deepEqual(r.state, ['● Онлайн', 'server-status__text server-status__text--online']);
  assert.equal(r.online, '12');
  assert.equal(r.total, '1280');
  assert.equal(r.ran, undefined);
  assert.match(world.site.seen('/api/launcher/news').at(-1).headers.authorization, /^Bearer /);
  await P.screenshot(page, 'home-with-news.png');
});

test('a news item and "Все новости →" open in the system browser through the back end', async () => {
  const before = P.opened(home).length;
  await P.click(app.page, '.news-item');
  await P.click(app.page, '#all-news-link');
  await P.until('two links handed to the opener', () => P.opened(home).length === before + 2);
  assert.deepEqual(P.opened(home).slice(before), ['https://telvar.ru/blog/first', 'https://telvar.ru/blog']);
  assert.equal(await app.page.eval('location.href'), 'telvar://app/launcher.html');
});

test('the update check runs 5 s after start and then every 15 minutes, on the page clock', async () => {
  assert.equal(versionChecks(), 0);
  await advance(4999);
  assert.equal(versionChecks(), 0);
  await advance(1);
  await P.until('the first check', () => versionChecks() === 1);
  await advance(900000 - 5000 - 1);
  assert.equal(versionChecks(), 1);
  await advance(1);
  await P.until('the periodic check', () => versionChecks() === 2);
  const check = world.site.seen('/api/launcher/version').at(-1);
  assert.equal(check.headers.authorization, undefined);
  // The same version as ours: nothing is offered, silently.
  assert.deepEqual(await toasts(), []);
});

test('switching the checks off stops them; on again checks at once and says when there is nothing new', async () => {
  await P.click(app.page, '.nav__btn[data-tab="settings"]');
  await P.click(app.page, '#toggle-updates + .switch__track');
  await advance(3 * 900000);
  assert.equal(versionChecks(), 2);
  await P.click(app.page, '#toggle-updates + .switch__track');
  await P.until('the check of the switch', () => versionChecks() === 3);
  await P.until('its answer', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [['Обновлений нет', 'У тебя установлена актуальная версия лаунчера.']]);
  await dropToasts();
  await advance(5000);
  await P.until('the check 5 s later', () => versionChecks() === 4);
  await P.click(app.page, '.nav__btn[data-tab="home"]');
});

test('newer versions are offered; refused and failed installations are reported and the next check tries again', async () => {
  const cases = [
    [
      { version: 'v1.0.10', url: 'https://elsewhere.example/setup.exe' },
      'Обновление отклонено: недоверенный источник загрузки',
    ],
    [
      { version: '1.1', downloadUrl: 'https://telvar.ru/files/TELVAR-Launcher-Setup.exe', sha256: '00'.repeat(32) },
      'Контрольная сумма установщика не совпала',
    ],
    // Accepted, but the download fails.
    [{ version: '1.0.2', url: 'https://telvar.ru/files/missing.exe' }, 'Сервер вернул ошибку HTTP 404 Not Found'],
  ];
  for (const [answer, text] of cases) {
    world.version = answer;
    const n = versionChecks();
    await advance(900000);
    await P.until('the check', () => versionChecks() === n + 1);
    await P.until('the failure toast', async () => (await toasts()).some((t) => t[0] === 'Ошибка обновления'));
    const shown = await toasts();
    assert.deepEqual(shown[0], [
      'Обновление до версии ' + answer.version,
      'Скачиваем и запускаем установщик новой версии...',
    ]);
    assert.deepEqual(shown.at(-1), ['Ошибка обновления', text]);
    await dropToasts();
  }
  // Equal by the comparison (1.0 = 1.0.0, 1.0.0-beta = 1.0.0) or without an address: nothing.
  for (const answer of [
    { version: '1.0' },
    { version: '1.0.0-beta', url: 'https://telvar.ru/files/x.exe' },
    { version: '2.0.0' },
  ]) {
    world.version = answer;
    const n = versionChecks();
    await advance(900000);
    await P.until('the check', () => versionChecks() === n + 1);
    await app.page.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    assert.deepEqual(await toasts(), [], JSON.stringify(answer));
  }
});

test('every failed check is shown, also one of its own accord; an answer with an error status is not', async () => {
  const page = app.page;
  // Counts the page's requests that have settled, so that a check that shows nothing is known
  // to be over before the toasts are read.
  await page.eval(`window.__settled = 0; const fetchOf = window.fetch.bind(window);
    window.fetch = (...args) => fetchOf(...args).finally(() => { window.__settled++; }); true`);
  const settled = () => page.eval('window.__settled');
  const original = world.site.routes.get('GET /api/launcher/version');
  const noAnswer = (req) => req.socket.destroy();
  const notJson = (req, body, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('<html>not json</html>');
  };
  const errorStatus = (req, body, res) => P.json(res, 503, { message: 'занято' });
  // One check of its own accord (the periodic one), then one asked for (the switch turned on).
  const checks = {
    periodic: () => advance(900000),
    'asked for': async () => {
      await P.click(page, '#toggle-updates + .switch__track');
      await P.until('the switch off', () => page.eval("!document.getElementById('toggle-updates').checked"));
      await P.click(page, '#toggle-updates + .switch__track');
    },
  };
  await P.click(page, '.nav__btn[data-tab="settings"]');
  for (const [kind, check] of Object.entries(checks)) {
    for (const [what, handler] of [
      ['no answer', noAnswer],
      ['a body that is not JSON', notJson],
    ]) {
      world.site.route('GET', '/api/launcher/version', handler);
      const n = versionChecks();
      await check();
      await P.until(`the toast: ${what}, ${kind}`, async () => (await toasts()).length > 0);
      assert.ok(versionChecks() > n, `${what}, ${kind}`);
      const shown = await toasts();
      assert.equal(shown.length, 1, JSON.stringify(shown));
      assert.equal(shown[0][0], 'Ошибка обновления', `${what}, ${kind}`);
      assert.ok(shown[0][1] && shown[0][1] !== 'Обновлений нет', `${what}, ${kind}: ${shown[0][1]}`);
      await dropToasts();
    }
    world.site.route('GET', '/api/launcher/version', errorStatus);
    const n = versionChecks();
    const before = await settled();
    await check();
    await P.until(`the answer with an error status, ${kind}`, async () => (await settled()) > before);
    assert.equal(versionChecks(), n + 1);
    assert.deepEqual(await toasts(), [], kind);
  }
  world.site.route('GET', '/api/launcher/version', original);
  await P.click(page, '.nav__btn[data-tab="home"]');
});

test('a newer version with its digest: the back end downloads it, starts the installer and ends', async () => {
  const marker = path.join(home.HOME, 'installer-ran');
  const installer = Buffer.from(`#!/bin/sh\necho "$0" > '${marker}'\n`);
  world.site.route('GET', '/files/TELVAR-Launcher-Setup.exe', (req, body, res, record) => {
    res.writeHead(200, { 'Content-Length': installer.length });
    res.end(installer);
  });
  world.version = {
    version: '1.0.1',
    url: 'https://telvar.ru/files/TELVAR-Launcher-Setup.exe',
    sha256: sha256(installer).toUpperCase(),
  };
  await advance(900000);
  const r = await app.ended(60000);
  assert.deepEqual(r, { code: 0, signal: null });
  await P.until('the installer to run', () => fs.existsSync(marker));
  assert.match(fs.readFileSync(marker, 'utf8'), /TELVAR-Launcher-Update-\d+/);
  const download = world.site.seen('/files/TELVAR-Launcher-Setup.exe').at(-1);
  assert.equal(download.headers['user-agent'], 'TELVARLauncher/1.0');
});
