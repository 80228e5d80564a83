// The profile tab: the 3D skin preview drawing with the packaged viewer, the skin checks, the
// preview before saving, the uploads to the site, skins from the site fetched by the back end,
// and a window without WebGL.
'use strict';
const { test: nodeTest, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const P = require('./lib');
const { World } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 90000 }, fn);

let world;
let home;
let app;
let files;

const toasts = () => P.toasts(app.page);
const dropToasts = () => P.dropToasts(app.page);
const shown = (id) => app.page.eval(`!document.getElementById('${id}').hidden`);

// How many pixels of the preview's stage differ from the panel behind it, in a picture of the page.
async function drawnPixels(name) {
  const box = await app.page
    .eval(`(() => { const b = document.querySelector('[data-skin-canvas]').getBoundingClientRect();
    return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]; })()`);
  const shot = await P.screenshot(app.page, name);
  // A quarter of the size in each direction is enough to tell a drawn character from an empty stage.
  const small = shot.replace(/\.png$/, '.small.png');
  require('node:child_process').execFileSync('convert', [
    shot,
    '-crop',
    `${box[2]}x${box[3]}+${box[0]}+${box[1]}`,
    '+repage',
    '-scale',
    '25%',
    small,
  ]);
  const px = P.pixels(small, 0, 0, Math.round(box[2] / 4), Math.round(box[3] / 4));
  fs.rmSync(small);
  const [bg] = px;
  return px.filter((p) => Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) > 40).length;
}

// Waits until the preview shows something other than what it showed before.
async function untilDrawn(what, name) {
  return P.until(what, async () => (await drawnPixels(name)) > 150, 30000, 300);
}

before(async () => {
  world = await World.start();
  home = P.makeHome();
  files = fs.mkdtempSync(path.join(home.HOME, 'pictures-'));
  app = await P.startLauncher(home);
  await P.withStoredToken(app, world.issueToken({ username: 'Skinner', minecraftUuid: 'x' }));
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
});

after(() => P.teardown(app, world, home));

test('the preview draws the Steve and Alex presets with the packaged viewer', async () => {
  const r = await app.page
    .eval(`({ preview: typeof window.TelvarPreview, status: document.querySelector('[data-skin-status]').textContent,
    presets: TELVAR_CONFIG.skins, canvas: [document.querySelector('[data-skin-canvas]').getAttribute('role'),
      document.querySelector('[data-skin-canvas]').getAttribute('aria-label')] })`);
  assert.equal(r.preview, 'object');
  assert.deepEqual(r.presets, [
    { id: 'steve', name: 'Стив', model: 'default', url: 'images/skins/steve.png' },
    { id: 'alex', name: 'Алекс', model: 'slim', url: 'images/skins/alex.png' },
  ]);
  assert.deepEqual(r.canvas, ['img', '3D-предпросмотр персонажа']);
  await P.until('the status line to clear', async () => (await P.text(app.page, '[data-skin-status]')) === '');
  await untilDrawn('Steve drawn', 'preview-steve.png');
  await P.click(app.page, '.model-choice__item:nth-child(2)');
  assert.equal(await app.page.eval("document.querySelector('[data-model-radio]:checked').value"), 'alex');
  await untilDrawn('Alex drawn', 'preview-alex.png');
  await P.click(app.page, '.model-choice__item:nth-child(1)');
  assert.deepEqual(await toasts(), []);
});

test('the preview draws only while its tab is shown', async () => {
  const drawing = () => app.page.eval('window.TelvarPreview.drawing');
  await P.until('the preview drawing on its tab', drawing);
  await P.click(app.page, '.nav__btn[data-tab="home"]');
  await P.until('the preview paused behind the home tab', async () => (await drawing()) === false);
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await P.until('the preview drawing again', drawing);
  await untilDrawn('the skin drawn again', 'preview-again.png');
});

test('skin files are checked: PNG only, 64 wide multiples, square or half as high', async () => {
  const refused = [
    ['96x96.png', 96, 96, ['Неверный формат скина', 'Выбери развёртку скина размером 64×64 или 64×32 пикселя.']],
    ['64x48.png', 64, 48, ['Неверный формат скина', 'Выбери развёртку скина размером 64×64 или 64×32 пикселя.']],
    ['128x32.png', 128, 32, ['Неверный формат скина', 'Выбери развёртку скина размером 64×64 или 64×32 пикселя.']],
    ['skin.jpg', 64, 64, ['Не удалось загрузить скин', 'Скин должен быть в формате PNG.']],
  ];
  for (const [name, w, h, toast] of refused) {
    await P.chooseFile(app.page, '#skin-file-input', P.picture(files, name, w, h));
    await P.until(`the refusal of ${name}`, async () => (await toasts()).length === 1);
    assert.deepEqual(await toasts(), [toast], name);
    assert.equal(await shown('skin-confirm-actions'), false, name);
    assert.equal(await app.page.eval("document.getElementById('skin-file-input').value"), '', name);
    await dropToasts();
  }
});

test('a chosen 64 x 32 skin is previewed first, then uploaded with its model as a multipart form', async () => {
  const file = P.picture(files, 'MY-SKIN.PNG', 64, 32, '#22bb44');
  await P.chooseFile(app.page, '#skin-file-input', file);
  await P.until('the pair to confirm', () => shown('skin-confirm-actions'));
  assert.equal(await shown('btn-change-skin'), false);
  await untilDrawn('the chosen skin drawn', 'preview-upload.png');
  // The model can still change before saving; the one selected then is sent.
  await P.click(app.page, '.model-choice__item:nth-child(2)');
  const before = world.site.seen('/api/launcher/skin', 'POST').length;
  await P.click(app.page, '#btn-save-skin');
  await P.until('the success toast', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [['Скин обновлён', 'Новый скин и модель успешно сохранены.']]);
  const posts = world.site.seen('/api/launcher/skin', 'POST');
  assert.equal(posts.length, before + 1);
  const form = P.multipart(posts.at(-1));
  assert.deepEqual(
    form.map((p) => [p.name, p.filename, p.type]),
    [
      ['skin', 'MY-SKIN.PNG', 'image/png'],
      ['model', undefined, undefined],
    ],
  );
  assert.deepEqual(form[0].data, fs.readFileSync(file));
  assert.equal(form[1].data.toString(), 'slim');
  assert.match(posts.at(-1).headers.authorization, /^Bearer /);
  assert.equal(await shown('skin-confirm-actions'), false);
  assert.equal(await shown('btn-change-skin'), true);
  // The saved skin is the site's copy now, fetched by the back end (not the page) on a tab switch.
  const fetched = world.site.requests.filter((r) => r.path.startsWith('/media/skins/upload-')).length;
  await P.click(app.page, '.nav__btn[data-tab="home"]');
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await P.until(
    'the saved skin fetched again',
    () => world.site.requests.filter((r) => r.path.startsWith('/media/skins/upload-')).length > fetched,
  );
  const get = world.site.requests.filter((r) => r.path.startsWith('/media/skins/upload-')).at(-1);
  assert.equal(get.headers.authorization, undefined);
  assert.equal(get.headers.origin, undefined);
  assert.equal(await app.page.eval("document.querySelector('[data-model-radio]:checked').value"), 'alex');
  await dropToasts();
});

test('cancel and a tab switch drop a pending skin; a failed upload keeps it pending', async () => {
  await P.chooseFile(app.page, '#skin-file-input', P.picture(files, 'pending.png', 64, 64, '#aa2222'));
  await P.until('the pair to confirm', () => shown('skin-confirm-actions'));
  // Pressing the tab that is already active keeps it.
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  assert.equal(await shown('skin-confirm-actions'), true);
  world.site.route('POST', '/api/launcher/skin', (req, body, res) =>
    P.json(res, 413, { message: 'Файл слишком большой' }),
  );
  await P.click(app.page, '#btn-save-skin');
  await P.until('the failure toast', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [['Не удалось сохранить скин', 'Файл слишком большой']]);
  assert.equal(await shown('skin-confirm-actions'), true);
  assert.equal(await app.page.eval("document.getElementById('btn-save-skin').disabled"), false);
  await dropToasts();
  await P.click(app.page, '.nav__btn[data-tab="settings"]');
  assert.equal(await app.page.eval("document.getElementById('skin-confirm-actions').hidden"), true);
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await P.chooseFile(app.page, '#skin-file-input', P.picture(files, 'pending2.png', 64, 64, '#aa2222'));
  await P.until('the pair to confirm', () => shown('skin-confirm-actions'));
  await P.click(app.page, '#btn-cancel-skin');
  assert.equal(await shown('skin-confirm-actions'), false);
  assert.equal(await app.page.eval("document.querySelector('[data-model-radio]:checked').value"), 'alex');
});

test('an avatar is shown on the disc, uploaded as a multipart form and shown everywhere', async () => {
  fs.writeFileSync(path.join(files, 'notes.txt'), 'not a picture');
  await P.chooseFile(app.page, '#avatar-file-input', path.join(files, 'notes.txt'));
  await P.until('the refusal', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [
    ['Не удалось загрузить аватар', 'Выбери изображение в формате PNG, JPG или WebP.'],
  ]);
  await dropToasts();

  const file = P.picture(files, 'me.jpg', 120, 90, '#ffcc00');
  await P.chooseFile(app.page, '#avatar-file-input', file);
  await P.until('the pair', () => shown('avatar-actions'));
  assert.match(
    await app.page.eval("document.getElementById('profile-avatar-btn').style.backgroundImage"),
    /^url\("blob:telvar:\/\/app\//,
  );
  await P.click(app.page, '#btn-save-avatar');
  await P.until('the success toast', async () => (await toasts()).length === 1);
  assert.deepEqual(await toasts(), [['Аватар обновлён', 'Новое фото профиля сохранено.']]);
  const form = P.multipart(world.site.seen('/api/launcher/avatar', 'POST').at(-1));
  assert.deepEqual(
    form.map((p) => [p.name, p.filename, p.type]),
    [['avatar', 'me.jpg', 'image/jpeg']],
  );
  assert.deepEqual(form[0].data, fs.readFileSync(file));
  assert.equal(await shown('avatar-actions'), false);
  // The site's answer is a path on the site: taken from the site root.
  const src = await app.page.eval("document.querySelector('#user-badge img').getAttribute('src')");
  assert.match(src, /^https:\/\/telvar\.ru\/media\/avatars\/upload-\d+\.png$/);
  await P.until('the badge picture loaded', () =>
    app.page.eval("document.querySelector('#user-badge img').naturalWidth === 120"),
  );
  await dropToasts();
});

test("the player's skin from the site is fetched through the back end and drawn", async () => {
  await P.withStoredToken(app, world.issueToken(World.demoUser()));
  await P.click(app.page, '.nav__btn[data-tab="profile"]');
  await P.until('the skin fetched', () => world.site.seen('/media/skins/demo.png').length > 0);
  assert.equal(await app.page.eval("document.querySelector('[data-model-radio]:checked').value"), 'alex');
  await untilDrawn('the site skin drawn', 'preview-site-skin.png');
  assert.deepEqual(await toasts(), []);
});

test('without WebGL the panel says so and the rest of the page works', async () => {
  const second = P.makeHome();
  const env = { ...second, QTWEBENGINE_CHROMIUM_FLAGS: P.engineFlags('--disable-webgl --disable-3d-apis') };
  const other = await P.startLauncher(env);
  try {
    await P.withStoredToken(other, world.issueToken());
    assert.equal(await other.page.eval('typeof window.TelvarPreview'), 'undefined');
    assert.equal(await P.text(other.page, '[data-skin-status]'), '3D-предпросмотр недоступен в этом браузере');
    await P.click(other.page, '.nav__btn[data-tab="profile"]');
    assert.equal(await P.text(other.page, '#page-title'), 'ТВОЙ ПЕРСОНАЖ');
    await P.screenshot(other.page, 'profile-without-webgl.png');
  } finally {
    await P.stopLauncher(other);
    fs.rmSync(second.HOME, { recursive: true, force: true });
  }
});
