// The demo as a newcomer runs it (tests/page/demo.js, the same namespace): the launcher ends for
// the update offered at start and is started again, and every link the page opens is printed.
'use strict';
const { test: nodeTest, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const P = require('./lib');

const test = (name, fn) => nodeTest(name, { timeout: 240000 }, fn);

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-demo-test-'));
let demo;
let page;

after(() => {
  if (page) page.close();
  // The demo and the launcher it started form one process group.
  if (demo && demo.exitCode === null) process.kill(-demo.pid, 'SIGKILL');
  fs.rmSync(home, { recursive: true, force: true });
});

test('the demo prints the links the page opens', async () => {
  const port = await new Promise((resolve) => {
    const srv = require('node:net')
      .createServer()
      .listen(0, '127.0.0.1', () => {
        const p = srv.address().port;
        srv.close(() => resolve(p));
      });
  });
  let out = '';
  demo = spawn(process.execPath, [path.join(__dirname, 'demo.js')], {
    env: { ...process.env, TELVAR_DEMO_HOME: home, QTWEBENGINE_REMOTE_DEBUGGING: String(port) },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  demo.stdout.on('data', (d) => {
    out += d.toString();
  });
  // What the demo printed goes with a failure: it tells how far the second start came.
  const withOutput = (e) => {
    throw new Error(`${e.message}\ndemo output:\n${out}`);
  };
  // The launcher ends for the update offered 5 s after start; the demo starts it again.
  await P.until('the second start', () => out.includes('starting it again'), 120000, 200).catch(withOutput);
  page = await P.until(
    'the page of the second start',
    async () => {
      const list = await (
        await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(5000) })
      ).json();
      const t = list.find((x) => x.type === 'page' && x.url.startsWith('telvar://app/'));
      if (!t) return null;
      const p = await P.Page.connect(t.webSocketDebuggerUrl);
      if (await p.eval("document.body.dataset.ready === 'true'")) return p;
      p.close();
      return null;
    },
    120000,
    200,
  ).catch(withOutput);
  assert.equal(await page.eval("launcherAPI.openExternalUrl('https://telvar.ru/blog')"), null);
  // The sidebar's link (the page starts on the sign-in screen here), pressed from the page.
  await page.eval("document.getElementById('link-discord').click()");
  await P.until(
    'both links printed',
    () =>
      out.includes('demo: the launcher opens https://telvar.ru/blog in the browser') &&
      out.includes('demo: the launcher opens https://telvar.ru/discord in the browser'),
    30000,
  );
  assert.ok(fs.readFileSync(path.join(home, 'opened.txt'), 'utf8').endsWith('https://telvar.ru/discord\n'));
});
