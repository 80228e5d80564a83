// Sign-in with the community site (a stand-in under its real name): the form, the site's
// answers, the session across a restart of the launcher, the offline profile and the sign-out.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const P = require('./lib');
const { World } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 90000 }, fn);
const TOKEN_KEY = 'kosbus_morf_mhtrz';

let world;
let home;
let app;
const consoleLines = [];

async function start() {
  app = await P.startLauncher(home);
  await app.page.send('Runtime.enable');
  app.page.ws.on('message', (m) => {
    const msg = JSON.parse(m);
    if (msg.method === 'Runtime.consoleAPICalled')
      consoleLines.push(msg.params.args.map((a) => a.value ?? a.description ?? '').join(' '));
  });
}

const token = () => app.page.eval(`localStorage.getItem('${TOKEN_KEY}')`);
const toasts = () => P.toasts(app.page);
const dropToasts = () => P.dropToasts(app.page);

async function fill(login, password) {
  for (const [id, value] of [
    ['auth-login', login],
    ['auth-password', password],
  ]) {
    await app.page.eval(`document.getElementById('${id}').value = ''`);
    await P.click(app.page, '#' + id);
    if (value) await P.type(app.page, value);
  }
}

before(async () => {
  world = await World.start();
  home = P.makeHome();
  await start();
});

after(() => P.teardown(app, world, home));

test('without a stored token the sign-in card shows, with its texts', async () => {
  await P.until('the sign-in screen', async () => (await P.screen(app.page)) === 'auth');
  const r = await app.page.eval(`(() => {
    const card = document.querySelector('.auth-card').getBoundingClientRect();
    const q = (s) => document.querySelector(s);
    return { width: card.width, high: card.height >= 501, title: q('.auth-card__title').textContent,
      lead: q('.auth-card__lead').textContent, submit: q('#auth-submit-btn').textContent,
      login: [q('#auth-login').name, q('#auth-login').placeholder, q('#auth-login').autocomplete],
      password: [q('#auth-password').name, q('#auth-password').placeholder, q('#auth-password').autocomplete, q('#auth-password').type],
      novalidate: q('#auth-form').noValidate,
      links: Array.from(document.querySelectorAll('.auth-card a')).map((a) => [a.textContent, a.href]) };
  })()`);
  assert.deepEqual(r, {
    width: 480,
    high: true,
    title: 'ВХОД В АККАУНТ',
    lead: 'Войди, чтобы продолжить путешествие в TELVAR.',
    submit: 'Войти',
    login: ['login', 'Введи логин или e-mail', 'username'],
    password: ['password', 'Введи пароль', 'current-password', 'password'],
    novalidate: true,
    links: [
      ['Забыли пароль?', 'https://telvar.ru/'],
      ['Создать на сайте →', 'https://telvar.ru/'],
    ],
  });
  await P.screenshot(app.page, 'sign-in.png');
  await P.click(app.page, '#toggle-password-btn');
  assert.deepEqual(
    await app.page.eval(
      "[document.getElementById('auth-password').type, document.getElementById('toggle-password-btn').textContent]",
    ),
    ['text', 'Скрыть'],
  );
  await P.click(app.page, '#toggle-password-btn');
  assert.deepEqual(
    await app.page.eval(
      "[document.getElementById('auth-password').type, document.getElementById('toggle-password-btn').textContent]",
    ),
    ['password', 'Показать'],
  );
});

test('an empty field shakes and nothing is sent; a login of blanks counts as empty', async () => {
  const before = world.site.seen('/api/launcher/login').length;
  await fill('   ', 'secret');
  await P.click(app.page, '#auth-submit-btn');
  assert.deepEqual(await toasts(), [['Не удалось войти', 'Введи логин и пароль от аккаунта TELVAR.']]);
  assert.deepEqual(
    await app.page.eval(
      "['auth-login', 'auth-password'].map((id) => document.getElementById(id).classList.contains('is-error'))",
    ),
    [true, false],
  );
  // Typing into the field takes its error look away.
  await P.click(app.page, '#auth-login');
  await P.type(app.page, 'x');
  assert.equal(await app.page.eval("document.getElementById('auth-login').classList.contains('is-error')"), false);
  assert.equal(world.site.seen('/api/launcher/login').length, before);
  await dropToasts();
});

test("the site's refusals and failures come back as toasts; the button is ready again", async () => {
  const cases = [
    ['the site refuses with its text', null, 'Неверный логин или пароль'],
    ['the site fails without a text', (req, body, res) => P.json(res, 500, {}), 'Ошибка соединения с сервером'],
    [
      'the site answers something that is not JSON',
      (req, body, res) => {
        res.writeHead(502);
        res.end('<html>bad gateway</html>');
      },
      'Ошибка соединения с сервером',
    ],
    // A success whose body is JSON null signs nobody in: the sign-in's own text.
    [
      'the site answers JSON null',
      (req, body, res) => P.json(res, 200, null),
      'Проверь логин и пароль и попробуй ещё раз.',
    ],
  ];
  const original = world.site.routes.get('POST /api/launcher/login');
  for (const [what, handler, text] of cases) {
    if (handler) world.site.route('POST', '/api/launcher/login', handler);
    await fill('demo', 'wrong password');
    await P.click(app.page, '#auth-submit-btn');
    await P.until(`a toast: ${what}`, async () => (await toasts()).length === 1);
    assert.deepEqual(await toasts(), [['Не удалось войти', text]], what);
    assert.deepEqual(
      await app.page
        .eval(`[document.getElementById('auth-submit-btn').textContent, document.getElementById('auth-submit-btn').disabled,
      document.getElementById('auth-password').classList.contains('is-error')]`),
      ['Войти', false, true],
      what,
    );
    assert.equal(await token(), null);
    assert.equal(await P.screen(app.page), 'auth');
    await dropToasts();
    world.site.route('POST', '/api/launcher/login', original);
  }
  // No answer at all: the web view's own text.
  await world.stopSite();
  await fill('demo', 'demo');
  await P.click(app.page, '#auth-submit-btn');
  await P.until('a toast for a site that is down', async () => (await toasts()).length === 1);
  const [[title, text]] = await toasts();
  assert.equal(title, 'Не удалось войти');
  assert.ok(text && text !== 'Ошибка соединения с сервером', text);
  await world.startSite();
  await dropToasts();
});

test('a login signs in: the token is kept, the form cleared, the player shown', async () => {
  await fill('  demo  ', 'demo');
  await app.page.eval(
    "window.__sawLoading = new Promise((resolve) => new MutationObserver((m, o) => { const b = document.getElementById('auth-submit-btn'); if (b.classList.contains('is-loading')) { o.disconnect(); resolve([b.textContent, b.disabled]); } }).observe(document.getElementById('auth-submit-btn'), { attributes: true, childList: true })); true",
  );
  await P.click(app.page, '#auth-submit-btn');
  assert.deepEqual(await app.page.eval('window.__sawLoading'), ['Входим...', true]);
  await P.until('the main screen', async () => (await P.screen(app.page)) === 'main');
  const [login] = world.site.seen('/api/launcher/login', 'POST').slice(-1);
  assert.deepEqual(JSON.parse(login.body.toString()), { login: 'demo', password: 'demo' });
  assert.equal(login.headers['content-type'], 'application/json');
  assert.equal(login.headers.accept, 'application/json');
  assert.equal(login.headers.authorization, undefined);
  const stored = await token();
  assert.ok(world.tokens.has(stored));
  const r = await app.page.eval(`({
    form: [document.getElementById('auth-login').value, document.getElementById('auth-password').value],
    title: document.getElementById('page-title').textContent,
    names: Array.from(document.querySelectorAll('[data-user-name]')).map((e) => e.textContent),
    hours: document.querySelector('[data-user-hours]').textContent,
    reg: document.querySelector('[data-user-reg-date]').textContent,
    authenticated: document.getElementById('launcher-body').classList.contains('is-authenticated'),
    tab: document.querySelector('.nav__btn--active').dataset.tab })`);
  assert.deepEqual(r, {
    form: ['', ''],
    title: 'С ВОЗВРАЩЕНИЕМ, DEMOPLAYER',
    names: ['DemoPlayer', 'DemoPlayer'],
    hours: '12 ч',
    reg: new Date('2025-05-12T10:00:00Z').toLocaleDateString('ru-RU'),
    authenticated: true,
    tab: 'home',
  });
  await P.screenshot(app.page, 'signed-in.png');
});

test('the session survives a restart of the launcher: signed in without the card', async () => {
  const stored = await token();
  await P.stopLauncher(app);
  await start();
  await P.until('the main screen', async () => (await P.screen(app.page)) === 'main');
  const [me] = world.site.seen('/api/launcher/me', 'GET').slice(-1);
  assert.equal(me.headers.authorization, 'Bearer ' + stored);
  assert.equal(await P.text(app.page, '#user-badge [data-user-name]'), 'DemoPlayer');
  assert.deepEqual(await toasts(), []);
});

test('sign-out revokes the token on the site, forgets it, shows the card and drops the avatar', async () => {
  const stored = await token();
  await app.page.eval("document.querySelector('#user-badge img').src = 'data:image/png;base64,iVBORw0KGgo='");
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await P.click(app.page, '#btn-logout');
  await P.until('the sign-in screen', async () => (await P.screen(app.page)) === 'auth');
  const [out] = world.site.seen('/api/launcher/logout', 'POST').slice(-1);
  assert.equal(out.headers.authorization, 'Bearer ' + stored);
  assert.equal(world.tokens.has(stored), false);
  assert.equal(await token(), null);
  assert.equal(await app.page.eval("document.querySelector('.nav__btn--active').dataset.tab"), 'home');
  assert.equal(
    await app.page.eval("document.querySelector('#user-badge img').getAttribute('src')"),
    'images/user.jpeg',
  );
});

test('a password shown before signing in is hidden again when the form comes back after sign-out', async () => {
  const password = () =>
    app.page.eval(
      "[document.getElementById('auth-password').type, document.getElementById('toggle-password-btn').textContent]",
    );
  await fill('demo', 'demo');
  await P.click(app.page, '#toggle-password-btn');
  assert.deepEqual(await password(), ['text', 'Скрыть']);
  await P.click(app.page, '#auth-submit-btn');
  await P.until('the main screen', async () => (await P.screen(app.page)) === 'main');
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await P.click(app.page, '#btn-logout');
  await P.until('the sign-in screen', async () => (await P.screen(app.page)) === 'auth');
  assert.deepEqual(await password(), ['password', 'Показать']);
  // The next player's password is typed hidden.
  await fill('', 'next secret');
  assert.deepEqual(await password(), ['password', 'Показать']);
  await app.page.eval("document.getElementById('auth-password').value = ''");
});

test('at start: a refused token is dropped silently; a site that fails or is down gives the offline profile', async () => {
  // Refused (401): the card, no toast, the token gone.
  await app.page.eval(`localStorage.setItem('${TOKEN_KEY}', 'revoked-token')`);
  await P.reload(app);
  await P.until('the sign-in screen', async () => (await P.screen(app.page)) === 'auth');
  assert.equal(await token(), null);
  assert.deepEqual(await toasts(), []);

  const original = world.site.routes.get('GET /api/launcher/me');
  for (const what of ['fails', 'is down']) {
    const stored = world.issueToken();
    if (what === 'fails')
      world.site.route('GET', '/api/launcher/me', (req, body, res) => P.json(res, 500, { message: 'упал' }));
    else await world.stopSite();
    await P.withStoredToken(app, stored);
    await P.until('the offline toast', async () => (await toasts()).length === 1);
    assert.deepEqual(
      await toasts(),
      [['Нет связи с сервером', 'Показан автономный режим. Проверь подключение к интернету.']],
      what,
    );
    assert.equal(await P.text(app.page, '#user-badge [data-user-name]'), 'Игрок', what);
    assert.equal(await P.text(app.page, '#page-title'), 'С ВОЗВРАЩЕНИЕМ, ИГРОК', what);
    assert.equal(await token(), stored, what);
    await dropToasts();
    if (what === 'fails') world.site.route('GET', '/api/launcher/me', original);
    else await world.startSite();
  }
});

test("the player's texts and addresses from the site stay text; unsafe addresses are refused", async () => {
  const hostile = '<img src=x onerror="window.__ran = 1">Злодей';
  const user = {
    username: hostile,
    status: '<b>bold</b>',
    role: '<script>window.__ran = 2</script>',
    playtimeHours: '7 часов',
    registeredAt: '12.05.2025',
    avatarUrl: '/media/../avatars/a b".png',
  };
  await P.withStoredToken(app, world.issueToken(user));
  const r = await app.page.eval(`({
    name: document.querySelector('#user-badge [data-user-name]').textContent,
    status: document.querySelector('[data-user-status]').textContent,
    role: document.querySelector('[data-user-role]').textContent,
    hours: document.querySelector('[data-user-hours]').textContent,
    reg: document.querySelector('[data-user-reg-date]').textContent,
    markup: document.querySelectorAll('[data-user-name] *, [data-user-status] *, [data-user-role] *, #page-title *').length,
    title: document.getElementById('page-title').textContent,
    avatar: document.querySelector('#user-badge img').getAttribute('src'),
    disc: document.getElementById('profile-avatar-btn').style.backgroundImage,
    ran: window.__ran })`);
  assert.equal(r.name, hostile);
  assert.equal(r.status, '<b>bold</b>');
  assert.equal(r.role, '<script>window.__ran = 2</script>');
  assert.equal(r.hours, '7 часов');
  assert.equal(r.reg, '12.05.2025');
  assert.equal(r.markup, 0);
  assert.equal(r.title, 'С ВОЗВРАЩЕНИЕМ, ' + hostile.toUpperCase());
  // A relative address is taken from the site root; the quote stays inside the CSS address.
  assert.equal(r.disc, 'url("https://telvar.ru/media/../avatars/a b\\".png")');
  await P.until('the avatar asked of the site', () => world.site.seen('/avatars/a%20b%22.png').length > 0);
  // The site has no such picture: the badge falls back to the default one.
  await P.until(
    'the default avatar',
    async () =>
      (await app.page.eval("document.querySelector('#user-badge img').getAttribute('src')")) === 'images/user.jpeg',
  );
  assert.equal(r.ran, undefined);

  // A data address that is not a picture is not used at all (any other text is a path on the site).
  await P.withStoredToken(app, world.issueToken({ username: 'Second', avatarUrl: 'data:text/html,<b>x</b>' }));
  assert.equal(
    await app.page.eval("document.querySelector('#user-badge img').getAttribute('src')"),
    'images/user.jpeg',
  );
  assert.equal(await app.page.eval("document.getElementById('profile-avatar-btn').style.backgroundImage"), '');
  assert.equal(await P.text(app.page, '#user-badge [data-user-name]'), 'Second');
});

test('the token goes to the site alone and never to the console', async () => {
  for (const s of Object.values(world.hosts))
    assert.ok(
      s.requests.every((r) => !r.headers.authorization),
      s.host,
    );
  const tokens = [...world.tokens.keys()];
  for (const line of consoleLines) for (const t of tokens) assert.ok(!line.includes(t), line);
});
