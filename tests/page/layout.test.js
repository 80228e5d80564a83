// The page in the real launcher: its assets, fonts, regions, navigation, dialogs, toasts, the
// title bar's window buttons and the bridge to the real core.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const P = require('./lib');
const { World } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 60000 }, fn);

let home;
let app;
let world;

before(async () => {
  world = await World.start();
  home = P.makeHome();
  app = await P.startLauncher(home);
  // Signed in as a player named like the page's placeholders, so that they stay as they are.
  await P.withStoredToken(app, world.issueToken({ username: 'Player' }));
});

after(() => P.teardown(app, world, home));

test('every asset of the table is served; pictures and skins have their sizes', async () => {
  const page = app.page;
  const r = await page.eval(`(async () => {
    // The page itself is the document shown; every other file is fetched.
    const keys = ['js/bridge.js', 'js/skinview3d.bundle.js', 'js/main.js', 'style/reset.css',
      'style/main.css', 'style/fonts/Manrope.woff2', 'style/fonts/Oswald.woff2', 'images/logo.svg', 'images/logo-mini.svg',
      'images/home.svg', 'images/profile.svg', 'images/settings.svg', 'images/hero.jpg', 'images/background.jpg',
      'images/user.jpeg', 'images/skins/steve.png', 'images/skins/alex.png'];
    const status = {};
    for (const k of keys) {
      // This web engine's fetch takes no custom scheme; a plain request does.
      status[k] = await new Promise((resolve) => { const x = new XMLHttpRequest(); x.responseType = 'arraybuffer';
        x.onload = () => resolve([x.status, x.response.byteLength > 0]); x.onerror = () => resolve('failed');
        x.open('GET', k); x.send(); });
    }
    const size = (src) => new Promise((resolve) => { const i = new Image();
      i.onload = () => resolve([i.naturalWidth, i.naturalHeight]); i.onerror = () => resolve(null); i.src = src; });
    const sizes = {};
    for (const k of ['images/background.jpg', 'images/hero.jpg', 'images/user.jpeg', 'images/skins/steve.png',
      'images/skins/alex.png', 'images/logo.svg', 'images/logo-mini.svg']) sizes[k] = await size(k);
    const scripts = Array.from(document.scripts).map((s) => s.getAttribute('src'));
    return { status, sizes, scripts, viewer: typeof window.skinview3d };
  })()`);
  for (const [k, v] of Object.entries(r.status)) assert.deepEqual(v, [200, true], k);
  assert.deepEqual(r.sizes['images/background.jpg'], [1280, 798]);
  assert.deepEqual(r.sizes['images/hero.jpg'], [672, 642]);
  assert.deepEqual(r.sizes['images/user.jpeg'], [180, 180]);
  assert.deepEqual(r.sizes['images/skins/steve.png'], [64, 64]);
  assert.deepEqual(r.sizes['images/skins/alex.png'], [64, 32]);
  assert.ok(r.sizes['images/logo.svg'] && r.sizes['images/logo-mini.svg']);
  // The bridge first, then the skin viewer, then the page script.
  assert.deepEqual(r.scripts, ['js/bridge.js', 'js/skinview3d.bundle.js', 'js/main.js']);
  assert.equal(r.viewer, 'object');
});

test('both fonts load from the page and draw Latin and Cyrillic themselves', async () => {
  const r = await app.page.eval(`(async () => {
    await document.fonts.ready;
    const out = {};
    for (const family of ['Manrope', 'Oswald']) {
      const faces = await document.fonts.load('700 20px ' + family, 'TELVAR Ж');
      out[family] = { faces: faces.length, display: faces.map((f) => f.display), status: faces.map((f) => f.status) };
      // A face without these glyphs would leave them to the fallback: the widths would match it.
      const c = document.createElement('canvas').getContext('2d');
      const width = (font, text) => { c.font = font; return c.measureText(text).width; };
      for (const [script, sample] of [['latin', 'TELVAR Launcher'], ['cyrillic', 'Съешь же ещё этих булок']]) {
        out[family][script] = [width('700 40px ' + family + ', monospace', sample), width('700 40px monospace', sample),
          width('700 40px ' + family + ', serif', sample), width('700 40px serif', sample)];
      }
    }
    out.body = getComputedStyle(document.body).fontFamily;
    out.title = getComputedStyle(document.getElementById('page-title')).fontFamily;
    return out;
  })()`);
  for (const family of ['Manrope', 'Oswald']) {
    assert.equal(r[family].faces, 1, family);
    assert.deepEqual(r[family].display, ['swap'], family);
    assert.deepEqual(r[family].status, ['loaded'], family);
    for (const script of ['latin', 'cyrillic']) {
      const [withMono, mono, withSerif, serif] = r[family][script];
      assert.notEqual(withMono, mono, `${family} ${script} against monospace`);
      assert.notEqual(withSerif, serif, `${family} ${script} against serif`);
      // The face itself draws it: the same width whatever the fallback.
      assert.equal(withMono, withSerif, `${family} ${script}`);
    }
  }
  assert.match(r.body, /^"?Manrope"?, sans-serif$/);
  assert.match(r.title, /^"?Oswald"?, sans-serif$/);
});

test('the regions keep their fixed sizes, texts and palette', async () => {
  const r = await app.page.eval(`(() => {
    const box = (sel) => { const b = document.querySelector(sel).getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; };
    const css = getComputedStyle(document.documentElement);
    const palette = {};
    for (const n of ['bg', 'surface', 'line', 'muted', 'text', 'white', 'red', 'green']) palette[n] = css.getPropertyValue('--telvar-' + n).trim();
    return {
      lang: document.documentElement.lang, title: document.title,
      titlebar: box('.titlebar'), body: box('#launcher-body'), sidebar: box('.sidebar'), nav: box('.nav__btn'),
      buttons: Array.from(document.querySelectorAll('.titlebar__btn')).map((b) => [b.id, b.textContent, b.getAttribute('aria-label')]),
      group: document.querySelector('.titlebar__buttons').getBoundingClientRect().width,
      barTitle: document.querySelector('.titlebar__title').textContent,
      tabs: Array.from(document.querySelectorAll('.nav__btn')).map((b) => [b.textContent.trim(), b.dataset.tab, b.dataset.title]),
      pageTitle: document.getElementById('page-title').textContent,
      badge: [document.querySelector('#user-badge [data-user-name]').textContent, document.querySelector('#user-badge [data-user-status]').textContent,
        document.querySelector('#user-badge img[data-user-avatar]').getAttribute('src')],
      links: [document.getElementById('link-support').textContent, document.getElementById('link-discord').textContent],
      toasts: getComputedStyle(document.getElementById('toast-container')).zIndex,
      palette,
      btn: (() => { const b = getComputedStyle(document.getElementById('btn-play')); return [b.width, b.height, b.borderRadius, b.backgroundColor]; })(),
      dialogs: Array.from(document.querySelectorAll('dialog.confirm-modal')).map((d) => d.id),
    };
  })()`);
  assert.equal(r.lang, 'ru');
  assert.equal(r.title, 'TelvarMC');
  assert.deepEqual(r.titlebar, [0, 0, 1280, 32]);
  assert.deepEqual(r.body, [0, 32, 1280, 768]);
  assert.equal(r.sidebar[2], 200);
  assert.deepEqual(r.nav.slice(2), [176, 56]);
  assert.deepEqual(r.buttons, [
    ['btn-minimize', '—', 'Свернуть'],
    ['btn-maximize', '□', 'Развернуть'],
    ['btn-close', '×', 'Закрыть'],
  ]);
  assert.equal(r.group, 72);
  assert.equal(r.barTitle, 'TELVAR Launcher');
  assert.deepEqual(r.tabs, [
    ['Главная', 'home', 'С ВОЗВРАЩЕНИЕМ, PLAYER'],
    ['Настройки', 'settings', 'НАСТРОЙКИ'],
    ['Профиль', 'profile', 'ТВОЙ ПЕРСОНАЖ'],
  ]);
  assert.equal(r.pageTitle, 'С ВОЗВРАЩЕНИЕМ, PLAYER');
  assert.deepEqual(r.badge, ['Player', 'Аккаунт TELVAR', 'images/user.jpeg']);
  assert.deepEqual(r.links, ['Помощь и поддержка', 'Discord →']);
  assert.equal(r.toasts, '200');
  assert.deepEqual(r.palette, {
    bg: '#0b0e12',
    surface: '#1a1f26',
    line: '#30353d',
    muted: '#969ca6',
    text: '#c9ccd1',
    white: '#f2f1ee',
    red: '#e63946',
    green: '#7cc49b',
  });
  assert.deepEqual(r.btn, ['220px', '52px', '4px', 'rgb(230, 57, 70)']);
  assert.deepEqual(r.dialogs, ['modal-clear-files', 'modal-reset-settings']);
});

// The two figures of the server status box and their captions, measured in the page.
function statusFigures(page) {
  return page.eval(`(() => {
    const box = (e) => { const b = e.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right, height: b.height }; };
    const status = document.getElementById('server-status-box');
    const border = parseFloat(getComputedStyle(status).borderLeftWidth);
    const outer = status.getBoundingClientRect();
    const figures = Array.from(document.querySelectorAll('.server-status__figure')).map((f) => {
      const number = f.querySelector('.server-status__number');
      const caption = f.querySelector('.server-status__caption');
      const lines = document.createRange();
      lines.selectNodeContents(caption);
      const range = document.createRange();
      range.selectNodeContents(number);
      return { text: number.textContent, number: box(number), caption: box(caption), glyphs: box(range),
        size: getComputedStyle(number).fontSize,
        // The caption's lines: its text's boxes at distinct heights.
        lines: new Set(Array.from(lines.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top))).size };
    });
    return { figures, inner: { left: outer.left + border, right: outer.right - border, top: outer.top + border, bottom: outer.bottom - border } };
  })()`);
}

test('each status figure stands over its caption; both on one line; card titles show as written', async () => {
  const { figures } = await statusFigures(app.page);
  assert.equal(figures.length, 2);
  for (const f of figures) {
    assert.ok(f.number.bottom <= f.caption.top, JSON.stringify(f));
    // Centred over each other: the caption's middle lies within the figure's width.
    const middle = (f.caption.left + f.caption.right) / 2;
    assert.ok(middle >= f.number.left && middle <= f.number.right, JSON.stringify(f));
  }
  // "игроков в" / "мире" on two lines, "всего игроков" on one; the figures on one line all the same.
  assert.deepEqual(
    figures.map((f) => f.lines),
    [2, 1],
  );
  assert.equal(figures[0].glyphs.top, figures[1].glyphs.top, JSON.stringify(figures));
  assert.equal(figures[0].glyphs.bottom, figures[1].glyphs.bottom, JSON.stringify(figures));
  assert.equal(figures[0].caption.top, figures[1].caption.top, JSON.stringify(figures));
  const titles = await app.page.eval("Array.from(document.querySelectorAll('.card-title')).map((t) => t.innerText)");
  assert.deepEqual(titles, ['Параметры запуска', 'Файлы игры', 'Внешний вид']);
});

test('the status figures: offline both "-" alike, long numbers inside the box, on one line', async () => {
  const original = world.news;
  const cases = [
    ['offline', { fail: true }, ['-', '-']],
    ['long numbers', { server: { isOnline: true, online: 1234567, total: 1234567 } }, ['1234567', '1234567']],
    // Answered while the stored sign-in is still being checked: the box is fitted once it shows.
    [
      'long numbers before the sign-in check',
      { server: { isOnline: true, online: 7654321, total: 1234567 } },
      ['7654321', '1234567'],
      { holdCheck: true },
    ],
    ['a long and a short one', { server: { isOnline: true, online: 1234567, total: 12 } }, ['1234567', '12']],
    ['short numbers', original, ['7', '1280']],
  ];
  const route = world.site.routes.get('GET /api/launcher/news');
  const me = world.site.routes.get('GET /api/launcher/me');
  for (const [what, news, texts, { holdCheck } = {}] of cases) {
    if (news.fail) world.site.route('GET', '/api/launcher/news', (req, body, res) => P.json(res, 500, {}));
    else world.news = news;
    if (holdCheck) {
      let sent;
      const newsSent = new Promise((resolve) => {
        sent = resolve;
      });
      world.site.route('GET', '/api/launcher/news', async (...args) => {
        await route(...args);
        sent();
      });
      world.site.route('GET', '/api/launcher/me', async (...args) => {
        await newsSent;
        await me(...args);
      });
    }
    const asked = world.site.seen('/api/launcher/news').length;
    await P.reload(app);
    await P.until(`the news asked for: ${what}`, () => world.site.seen('/api/launcher/news').length > asked);
    await P.until(
      `the figures: ${what}`,
      async () => JSON.stringify((await statusFigures(app.page)).figures.map((f) => f.text)) === JSON.stringify(texts),
    );
    await P.until(`the fonts: ${what}`, () =>
      app.page.eval("document.fonts.ready.then(() => document.fonts.status === 'loaded')"),
    );
    // A frame drawn since: a box that came on screen only now has been fitted before it.
    await app.page.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    const { figures, inner } = await statusFigures(app.page);
    await P.screenshot(app.page, `status-${what.replaceAll(' ', '-')}.png`);
    assert.equal(figures[0].glyphs.top, figures[1].glyphs.top, `${what}: ${JSON.stringify(figures)}`);
    assert.equal(figures[0].glyphs.bottom, figures[1].glyphs.bottom, `${what}: ${JSON.stringify(figures)}`);
    assert.equal(figures[0].size, figures[1].size, what);
    for (const f of figures) {
      // The digits themselves, not only their element, stay inside the box's border and apart
      // from the other figure.
      assert.ok(f.glyphs.left >= f.number.left && f.glyphs.right <= f.number.right, `${what}: ${JSON.stringify(f)}`);
      assert.ok(f.glyphs.left > inner.left && f.glyphs.right < inner.right, `${what}: ${JSON.stringify(f)}`);
      assert.ok(f.glyphs.top > inner.top && f.caption.bottom < inner.bottom, `${what}: ${JSON.stringify(f)}`);
    }
    assert.ok(figures[0].glyphs.right < figures[1].glyphs.left, `${what}: ${JSON.stringify(figures)}`);
    // Figures that fit keep the style's size.
    if (what === 'short numbers') assert.deepEqual([figures[0].size, figures[1].size], ['35px', '35px']);
    world.site.route('GET', '/api/launcher/news', route);
    world.site.route('GET', '/api/launcher/me', me);
  }
});

test('tabs switch by real presses; the badge opens the profile; each tab is pictured', async () => {
  const page = app.page;
  const state = () =>
    page.eval(`({
    active: Array.from(document.querySelectorAll('.nav__btn--active')).map((b) => b.dataset.tab),
    shown: Array.from(document.querySelectorAll('.tab')).filter((t) => getComputedStyle(t).display !== 'none').map((t) => t.id),
    title: document.getElementById('page-title').textContent })`);
  assert.deepEqual(await state(), { active: ['home'], shown: ['tab-home'], title: 'С ВОЗВРАЩЕНИЕМ, PLAYER' });
  await P.screenshot(page, 'tab-home.png');

  const cases = [
    ['.nav__btn[data-tab="settings"]', 'settings', 'НАСТРОЙКИ'],
    ['.nav__btn[data-tab="settings"]', 'settings', 'НАСТРОЙКИ'], // already active: nothing changes
    ['.nav__btn[data-tab="profile"]', 'profile', 'ТВОЙ ПЕРСОНАЖ'],
    ['.nav__btn[data-tab="home"]', 'home', 'С ВОЗВРАЩЕНИЕМ, PLAYER'],
    ['#user-badge', 'profile', 'ТВОЙ ПЕРСОНАЖ'],
    ['#user-badge', 'profile', 'ТВОЙ ПЕРСОНАЖ'],
  ];
  for (const [selector, tab, title] of cases) {
    await P.click(page, selector);
    assert.deepEqual(await state(), { active: [tab], shown: ['tab-' + tab], title }, selector);
    if (selector.includes('data-tab')) await P.screenshot(page, `tab-${tab}.png`);
  }
  // The badge's link is not followed.
  assert.equal(await page.eval('location.href'), 'telvar://app/launcher.html');
  await P.click(page, '.nav__btn[data-tab="home"]');
});

test('a confirmation dialog opens modal and closes by cancel, backdrop and confirm', async () => {
  const page = app.page;
  await P.click(page, '.nav__btn[data-tab="settings"]');
  const open = () => page.eval("document.getElementById('modal-clear-files').open");
  await P.click(page, '#btn-clear-files');
  assert.equal(await open(), true);
  const r = await page.eval(`(() => { const d = document.getElementById('modal-clear-files').getBoundingClientRect();
    return { size: [d.width, d.height], centre: [d.x + d.width / 2, d.y + d.height / 2],
      backdrop: getComputedStyle(document.getElementById('modal-clear-files'), '::backdrop').backgroundColor,
      title: document.getElementById('modal-clear-files-title').textContent }; })()`);
  assert.deepEqual(r.size, [500, 270]);
  assert.deepEqual(r.centre, [640, 400]);
  assert.equal(r.backdrop, 'rgba(0, 0, 0, 0.72)');
  assert.equal(r.title, 'Удалить файлы клиента?');
  await P.screenshot(page, 'dialog-clear-files.png');
  await P.click(page, '#modal-clear-files [data-dialog-close]');
  assert.equal(await open(), false);

  // A press on the backdrop (outside the dialog's body) closes it; one inside does not.
  await P.click(page, '#btn-clear-files');
  await P.click(page, '#modal-clear-files .confirm-modal__text');
  assert.equal(await open(), true);
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: 100, y: 700, button: 'left', clickCount: 1 });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: 100, y: 700, button: 'left', clickCount: 1 });
  assert.equal(await open(), false);

  await P.click(page, '#btn-reset-settings');
  assert.equal(await page.eval("document.getElementById('modal-reset-settings').open"), true);
  assert.equal(await P.text(page, '#confirm-reset-settings'), 'Сбросить');
  await P.click(page, '#confirm-reset-settings');
  assert.equal(await page.eval("document.getElementById('modal-reset-settings').open"), false);
  await P.click(page, '.nav__btn[data-tab="home"]');
});

test('toasts show texts as text, stack in order and leave after their time on the page clock', async () => {
  const page = app.page;
  await P.installClock(page);
  const toasts = () =>
    page.eval(`Array.from(document.querySelectorAll('#toast-container .toast')).map((t) => ({
    cls: t.className, role: t.getAttribute('role'), closing: t.dataset.closing || '',
    parts: Array.from(t.children).map((c) => [c.className, c.textContent, c.children.length]) }))`);
  const hostile = '<img src=x onerror="window.__toastRan = 1">';
  await page.eval(`showToast('Ошибка запуска', ${JSON.stringify(hostile)})`);
  await page.eval(`window.showToast('Готово', '', 'success', 1000)`);
  await P.until('both toasts to slide in', async () => (await toasts()).every((t) => t.cls.includes('is-visible')));
  let t = await toasts();
  assert.deepEqual(
    t.map((x) => x.cls),
    ['toast toast--error is-visible', 'toast toast--success is-visible'],
  );
  assert.deepEqual(t[0].parts, [
    ['toast__title', 'Ошибка запуска', 0],
    ['toast__desc', hostile, 0],
  ]);
  assert.deepEqual(t[1].parts, [['toast__title', 'Готово', 0]]);
  assert.equal(t[0].role, 'alert');
  // Once slid in, 24 px from the right edge.
  await P.until('the first toast in place', () =>
    page.eval(`(() => { const b = document.querySelector('.toast').getBoundingClientRect();
    return b.width === 654 && b.height === 88 && 1280 - b.right === 24; })()`),
  );

  await P.screenshot(page, 'toasts.png');
  await page.eval('__testClock.advance(1000)');
  t = await toasts();
  assert.deepEqual(
    t.map((x) => x.closing),
    ['', 'true'],
  );
  await page.eval('__testClock.advance(349)');
  assert.equal((await toasts()).length, 2);
  await page.eval('__testClock.advance(1)');
  assert.equal((await toasts()).length, 1);
  await page.eval('__testClock.advance(4500 - 1350 - 1)');
  assert.equal((await toasts())[0].closing, '');
  await page.eval('__testClock.advance(1)');
  assert.equal((await toasts())[0].closing, 'true');
  await page.eval('__testClock.advance(350)');
  assert.equal((await toasts()).length, 0);

  // A press removes a toast at once; its own timer then finds it closing and does nothing.
  await page.eval(`showToast('Нажми меня')`);
  await P.until('the toast to slide in', async () => (await toasts())[0]?.cls.includes('is-visible'));
  await P.click(page, '.toast');
  assert.equal((await toasts())[0].closing, 'true');
  await page.eval('__testClock.advance(350)');
  assert.equal((await toasts()).length, 0);
  await page.eval('__testClock.advance(5000)');
  // A duration of 0 keeps the toast until it is pressed.
  await page.eval(`showToast('Навсегда', 'x', 'error', 0)`);
  await page.eval('__testClock.advance(3600000)');
  assert.equal((await toasts()).length, 1);
  await P.click(page, '.toast');
  await page.eval('__testClock.advance(350)');
  assert.equal((await toasts()).length, 0);
  assert.equal(await page.eval('window.__toastRan'), undefined);
});

test('the title bar buttons minimise, toggle maximise and hide the real window', async () => {
  const page = app.page;
  const w = 'window.__SHELL__.window.getCurrentWindow()';
  const win = await P.until('the window "main"', () => P.findWindow('TELVAR Launcher'));

  await P.click(page, '#btn-maximize');
  await P.until('the window to be maximised', () => page.eval(`${w}.isMaximized()`));
  await P.click(page, '#btn-maximize');
  await P.until('the window to be restored', async () => !(await page.eval(`${w}.isMaximized()`)));
  // The bar is a drag region the shell's way: the page script itself never reaches the shell.
  const script = fs.readFileSync(
    path.join(process.env.TELVAR_FRONTEND || path.join(__dirname, '../../frontend'), 'js', 'main.js'),
    'utf8',
  );
  assert.ok(!script.includes('__SHELL__'));
  assert.ok(!/startDragging|dblclick/.test(script));
  // A press on the bar and a move with the button held make the shell's interface ask the window
  // to be dragged; a press on a button of the bar does not.
  await page.eval(`window.__shellCalls = []; (() => { const t = qt.webChannelTransport; const send = t.send.bind(t);
    t.send = (m) => { const text = String(m); if (text.includes('window.')) window.__shellCalls.push(JSON.parse(text).args[1]); send(m); }; })()`);
  const shellCalls = () => page.eval('window.__shellCalls');
  const bar = await P.centre(page, '.titlebar');
  const mouse = (type, dx, extra) =>
    page.send('Input.dispatchMouseEvent', { type, x: bar.x + dx, y: bar.y, button: 'left', ...extra });
  await mouse('mouseMoved', 0, { button: 'none' });
  await mouse('mousePressed', 0, { clickCount: 1 });
  await mouse('mouseMoved', 12, { buttons: 1 });
  await mouse('mouseReleased', 12, { clickCount: 1 });
  await P.until('the drag asked of the shell', async () => (await shellCalls()).includes('window.start_dragging'));
  await page.eval('window.__shellCalls = []');
  await P.click(page, '#btn-maximize');
  await P.until('the window to be maximised', () => page.eval(`${w}.isMaximized()`));
  assert.ok(!(await shellCalls()).includes('window.start_dragging'), JSON.stringify(await shellCalls()));
  await P.click(page, '#btn-maximize');
  await P.until('the window to be restored', async () => !(await page.eval(`${w}.isMaximized()`)));
  // A double press on the title bar toggles too; one on its buttons does not count as the bar's.
  await P.click(page, '.titlebar__title', { clickCount: 2 });
  await P.until('the window to be maximised by the bar', () => page.eval(`${w}.isMaximized()`));
  await P.click(page, '.titlebar__title', { clickCount: 2 });
  await P.until('the window to be restored by the bar', async () => !(await page.eval(`${w}.isMaximized()`)));

  await P.click(page, '#btn-minimize');
  await P.until('the window to be minimised', () => page.eval(`${w}.isMinimized()`));
  await page.eval('launcherAPI.restoreFromTray()');
  await P.until('the window to be back', async () => !(await page.eval(`${w}.isMinimized()`)));

  // This X server has no notification area: the close button minimises the window, which the
  // desktop can bring back, instead of hiding it.
  await P.click(page, '#btn-close');
  await P.until('the window to be minimised by the close button', () => page.eval(`${w}.isMinimized()`));
  assert.equal(await page.eval(`${w}.isVisible()`), true);
  assert.notEqual(P.mapState(win.id), 'IsUnMapped');
  assert.equal(app.done, false);
  assert.equal(await page.eval('document.body.dataset.ready'), 'true');
  await page.eval('launcherAPI.restoreFromTray()');
  await P.until('the window to be back', async () => !(await page.eval(`${w}.isMinimized()`)));
  await P.until('the window to be shown again', () => P.mapState(win.id) === 'IsViewable');
});

test('the bridge reaches the real core: answers, argument objects, event payloads', async () => {
  const page = app.page;
  const r = await page.eval(`(async () => {
    const settle = (p) => p.then((v) => ['ok', v], (e) => ['rejected', typeof e === 'string' ? e : String(e)]);
    const methods = Object.keys(launcherAPI);
    const out = { count: methods.length, methods, window: Object.keys(electronAPI) };
    out.account = await settle(launcherAPI.getAccount());
    // An undefined UUID is left out: the command makes one from the name.
    out.login = await settle(launcherAPI.loginTelvar('Игрок', undefined, 'tok'));
    // A null one is sent as null and counts as absent too.
    out.loginNull = await settle(launcherAPI.loginTelvar('Игрок', null, null));
    out.missing = await settle(launcherAPI.loginTelvar());
    out.memory = await settle(launcherAPI.getSystemMemory());
    const events = [];
    const unlisten = await launcherAPI.onLaunchStatus((payload) => events.push(payload));
    out.launch = await settle(launcherAPI.launch({ loader: 'vanilla', mcVersion: '0.0-missing' }));
    unlisten();
    out.events = events;
    out.fallback = await settle(launcherAPI.getServersPage(0, undefined, ''));
    return out;
  })()`);
  assert.equal(r.count, 45);
  assert.deepEqual(r.window, ['minimize', 'maximize', 'close']);
  assert.deepEqual(r.account, ['ok', null]);
  assert.equal(r.login[0], 'ok');
  assert.equal(r.login[1].access_token, 'tok');
  assert.equal(r.login[1].name, 'Игрок');
  assert.match(r.login[1].uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-3[0-9a-f]{3}-/);
  assert.equal(r.loginNull[1].access_token, '0');
  assert.equal(r.loginNull[1].uuid, r.login[1].uuid);
  assert.match(r.missing[1], /^invalid args `username` for command `login_telvar`: /);
  assert.equal(typeof r.memory[1].totalGb, 'number');
  // The listener gets the payload alone.
  assert.ok(r.events.length >= 1, JSON.stringify(r));
  assert.deepEqual(Object.keys(r.events[0]), ['state', 'message']);
  assert.equal(r.events[0].state, 'preparing');
  assert.equal(r.launch[0], 'rejected');
  // Commands of later work are refused by the shell until they exist.
  if (r.fallback[0] === 'rejected' && r.fallback[1].startsWith('Command ')) {
    assert.equal(r.fallback[1], 'Command get_servers_page not found');
  }
});

test('links open through the back end in the system browser, never inside the window', async () => {
  const page = app.page;
  const before = P.opened(home).length;
  await P.click(page, '.sidebar__logo');
  await P.click(page, '#link-support');
  await P.click(page, '#link-discord');
  await P.until('three links handed to the opener', () => P.opened(home).length === before + 3);
  assert.deepEqual(P.opened(home).slice(before), [
    'https://telvar.ru/',
    'https://telvar.ru/support',
    'https://telvar.ru/discord',
  ]);
  assert.equal(await page.eval('location.href'), 'telvar://app/launcher.html');
});
