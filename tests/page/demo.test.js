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
  // Both starts take this port: in the test's own network namespace nothing else listens, and
  // the first start's listener ends with it.
  const port = await P.freePort();
  let out = '';
  let err = '';
  demo = spawn(process.execPath, [path.join(__dirname, 'demo.js')], {
    env: { ...process.env, TELVAR_DEMO_HOME: home, QTWEBENGINE_REMOTE_DEBUGGING: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  demo.stdout.on('data', (d) => {
    out += d.toString();
  });
  // The launchers' own output (the demo starts them with its standard streams) and the demo's
  // errors.
  demo.stderr.on('data', (d) => {
    err += d.toString();
  });
  // A failure comes with what the demo printed (how far the second start came), the launchers'
  // own output and what each process of the demo was doing, also kept among the artefacts.
  let seen = 'nothing yet';
  const withOutput = (e) => {
    const group = P.describeProcesses(P.processes().filter((p) => p.pgrp === demo.pid));
    fs.mkdirSync(P.ARTEFACTS, { recursive: true });
    fs.writeFileSync(path.join(P.ARTEFACTS, 'demo-output.txt'), out);
    fs.writeFileSync(path.join(P.ARTEFACTS, 'launcher-output.txt'), err);
    fs.writeFileSync(path.join(P.ARTEFACTS, 'processes.txt'), group);
    throw new Error(
      `${e.message} (last seen: ${seen})\ndemo output:\n${out}\nthe launchers' output:\n${err}\n` +
        `the demo's processes (pid, state, waiting in, command):\n${group}`,
    );
  };
  // The launcher ends for the update offered 5 s after start; the demo starts it again.
  await P.until('the second start', () => out.includes('starting it again'), 120000, 200).catch(withOutput);
  page = await P.until(
    'the page of the second start',
    async () => {
      seen = 'the debugging port does not answer';
      const p = await P.appPage(port);
      seen = p ? 'the page is not ready' : 'the engine lists no page';
      if (!p) return null;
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
  ).catch(withOutput);
  assert.ok(fs.readFileSync(path.join(home, 'opened.txt'), 'utf8').endsWith('https://telvar.ru/discord\n'));
});
