// The page's pure helpers (frontend/js/page/helpers.js) alone in node: the version comparison of
// the update check, the memory slider's steps, the address checks that stand between outside text
// and the page, and the small rules of the screens.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(
  path.join(process.env.TELVAR_PAGE_SOURCES || path.join(__dirname, '../../frontend/js/page'), 'helpers.js'),
  'utf8',
);

// The file in a context of its own, with nothing of a page: what it declares is read back.
const context = vm.createContext({ URL });
vm.runInContext(SOURCE, context);
const H = vm.runInContext(
  `({ errorText, isSafeHttpUrl, isSafeImageUrl, cssUrl, mediaUrl, pick, formatRegDate,
  buildRamSteps, nearestStep, formatBytesToSize, sameFolderName, siteModel, isSkinSize, isNewerVersion })`,
  context,
);
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a version is newer by its first differing number part', () => {
  const cases = [
    ['1.0.1', '1.0.0', true],
    ['1.1', '1.0.9', true],
    ['2.0.0', '1.99.99', true],
    ['1.10.0', '1.9.0', true],
    ['v1.0.1', '1.0.0', true],
    ['V2', '1.0.0', true],
    ['1.0.0', 'v0.9', true],
    ['1.0.0', '1.0.0', false],
    ['1.0', '1.0.0', false],
    ['1.0.0.0', '1', false],
    ['1.0.0-beta', '1.0.0', false],
    ['1.0.0', '1.0.1', false],
    ['0.9', '1.0.0', false],
    ['', '1.0.0', false],
    ['abc', '0.0.0', false],
    ['1.0.1-rc1', '1.0.0', true],
    ['1.0.0', '', true],
    [2, '1.9', true],
  ];
  for (const [remote, local, newer] of cases)
    assert.equal(H.isNewerVersion(remote, local), newer, `${remote} > ${local}`);
});

test("the memory steps follow the computer's memory; a value snaps to the nearest, the smaller of two", () => {
  const steps = [
    [64, [2, 4, 8, 12, 16]],
    [17, [2, 4, 8, 12, 16]],
    [16, [2, 4, 8, 12, 14]],
    [15, [2, 4, 6, 8, 10, 12]],
    [12, [2, 4, 6, 8, 10]],
    [8, [2, 4, 6]],
    [6, [2, 4]],
    [5, [2]],
    [4, [2]],
    [2, [2]],
    [0, [2]],
  ];
  for (const [total, want] of steps) assert.deepEqual(plain(H.buildRamSteps(total)), want, `${total} GB`);
  const snaps = [
    [0, 2],
    [3, 2],
    [5, 4],
    [6, 4],
    [7, 8],
    [10, 8],
    [11, 12],
    [14, 12],
    [15, 16],
    [99, 16],
    [NaN, 2],
  ];
  for (const [raw, want] of snaps) assert.equal(H.nearestStep([2, 4, 8, 12, 16], raw), want, `${raw}`);
  assert.equal(H.nearestStep([2], 9), 2);
});

test("only http(s) addresses pass as links, and as pictures besides data:image, blob: and the page's own files", () => {
  const cases = [
    ['https://telvar.ru/a.png', true, true],
    ['http://127.0.0.1:8080/x', true, true],
    ['HTTPS://TELVAR.RU/', true, true],
    ['javascript:alert(1)', false, false],
    ['file:///etc/passwd', false, false],
    ['telvar://app/launcher.html', false, false],
    ['data:image/png;base64,AAAA', false, true],
    ['DATA:IMAGE/svg+xml,<svg/>', false, true],
    ['data:text/html,<b>', false, false],
    ['blob:telvar://app/1234', false, true],
    ['images/user.jpeg', false, true],
    ['style/fonts/x.woff2', false, true],
    ['/images/user.jpeg', false, false],
    ['../images/x.png', false, false],
    ['imagesx/a.png', false, false],
    ['https://', false, false],
    ['https://exa mple.com/', false, false],
    ['', false, false],
    [' https://telvar.ru/', true, false],
  ];
  for (const [url, link, picture] of cases) {
    assert.equal(H.isSafeHttpUrl(url), link, `link ${url}`);
    assert.equal(H.isSafeImageUrl(url), picture, `picture ${url}`);
  }
  for (const v of [null, undefined, 7, {}]) assert.equal(H.isSafeImageUrl(v), false, String(v));
});

test('a CSS url() keeps quotes, backslashes and line breaks of the address inside its string', () => {
  assert.equal(H.cssUrl('images/user.jpeg'), 'url("images/user.jpeg")');
  assert.equal(H.cssUrl('a"); background: red; ("'), 'url("a\\22 ); background: red; (\\22 ")');
  assert.equal(H.cssUrl('a\\b\nc\rd\fe'), 'url("a\\5c b\\a c\\d d\\c e")');
});

test("a site's media address lies on the site unless it is absolute", () => {
  const root = 'https://telvar.ru';
  const cases = [
    ['uploads/a.png', 'https://telvar.ru/uploads/a.png'],
    ['//uploads/a.png', 'https://telvar.ru/uploads/a.png'],
    ['https://cdn.telvar.ru/a.png', 'https://cdn.telvar.ru/a.png'],
    ['HTTP://x/a', 'HTTP://x/a'],
    ['blob:telvar://app/1', 'blob:telvar://app/1'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['javascript:alert(1)', 'https://telvar.ru/javascript:alert(1)'],
    [42, 'https://telvar.ru/42'],
    ['', null],
    [null, null],
    [undefined, null],
  ];
  for (const [value, want] of cases) assert.equal(H.mediaUrl(root, value), want, String(value));
});

test("a record's first present value is taken; empty, zero and false are not present", () => {
  const record = { a: '', b: 0, c: false, d: null, e: 'x', f: 'y' };
  assert.equal(H.pick(record, ['a', 'b', 'c', 'd', 'e', 'f'], 'z'), 'x');
  assert.equal(H.pick(record, ['a', 'b', 'missing'], 'z'), 'z');
  assert.equal(H.pick({ n: 5 }, ['n'], 0), 5);
});

test('sizes, dates, folder names, models and skin sizes as the screens show and compare them', () => {
  const sizes = [
    [0, '0 МБ'],
    [-5, '0 МБ'],
    [null, '0 МБ'],
    [1, '0 МБ'],
    [1048576, '1 МБ'],
    [523 * 1048576, '523 МБ'],
    [1023.4 * 1048576, '1023 МБ'],
    [1024 * 1048576, '1.00 ГБ'],
    [2.5 * 1073741824, '2.50 ГБ'],
  ];
  for (const [bytes, want] of sizes) assert.equal(H.formatBytesToSize(bytes), want, String(bytes));

  for (const v of [undefined, null, '']) assert.equal(H.formatRegDate(v), '—');
  assert.equal(H.formatRegDate('01.02.2024'), '01.02.2024');
  assert.equal(H.formatRegDate('not a date'), 'not a date');
  assert.match(H.formatRegDate('2024-02-01T12:00:00Z'), /2024/);

  assert.equal(H.sameFolderName('C:\\Games\\TELVAR', 'c:\\games\\telvar', 'windows'), true);
  assert.equal(H.sameFolderName('/home/p/Games', '/home/p/games', 'linux'), false);
  assert.equal(H.sameFolderName('/home/p/Games', '/home/p/Games', 'linux'), true);

  assert.deepEqual(['alex', 'steve', 'other'].map(H.siteModel), ['slim', 'default', 'default']);

  const skins = [
    [64, 64, true],
    [64, 32, true],
    [128, 128, true],
    [128, 64, true],
    [64, 48, false],
    [32, 32, false],
    [96, 96, false],
    [0, 0, false],
    [64, 128, false],
  ];
  for (const [w, h, ok] of skins) assert.equal(H.isSkinSize(w, h), ok, `${w}x${h}`);

  assert.equal(H.errorText(new Error('Нет связи')), 'Нет связи');
  assert.equal(H.errorText({ message: 'x' }), 'x');
  assert.equal(H.errorText('plain'), 'plain');
  assert.equal(H.errorText(null), 'null');
});
