// The launcher started again on the same home and debugging port right after it ended: for its
// update while the installer it started still runs, and while the engine processes of the start
// before are still there.
'use strict';
const { test: nodeTest, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const P = require('./lib');
const { World, sha256 } = require('./world');

const test = (name, fn) => nodeTest(name, { timeout: 400000 }, fn);
const LIMIT = 120000; // for each start: the machine may be busy with other suites

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-restart-test-'));
const homes = [];
const launchers = [];
const stopped = [];
let world;
let installer;

// The update's installer stays until the test lets it go: it writes its process id, then waits
// for a line on a FIFO.
const installerPid = path.join(dir, 'installer-pid');
const installerHold = path.join(dir, 'installer-hold');
const INSTALLER = Buffer.from(
  `#!/bin/sh\necho $$ > '${installerPid}.part' && mv '${installerPid}.part' '${installerPid}'\n` +
    `read line < '${installerHold}'\n`,
);

function releaseInstaller() {
  try {
    const fd = fs.openSync(installerHold, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    fs.writeSync(fd, 'go\n');
    fs.closeSync(fd);
    return true;
  } catch (e) {
    return false; // nobody reads it (yet)
  }
}

// An X server of another suite comes and goes, in a network namespace of its own, as the window
// suites beside this one start and end theirs: it may take the same display number as this
// suite's server.
async function anotherSuitesX() {
  const x = spawn(
    'unshare',
    [
      '--net',
      'bash',
      path.join(__dirname, '../support/xvfb.sh'),
      'sh',
      '-c',
      'echo "up on $DISPLAY"; read line || true',
    ],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const ended = new Promise((resolve) => x.on('exit', resolve));
  let out = '';
  x.stdout.on('data', (d) => {
    out += d.toString();
  });
  await P.until('the other X server', () => out.includes('up on') || x.exitCode !== null, LIMIT);
  x.stdin.end();
  assert.equal(await ended, 0, out);
}

async function start(home, port) {
  const app = await P.startLauncher(home, { port, limitMs: LIMIT });
  launchers.push(app);
  return app;
}

after(async () => {
  for (const p of stopped) {
    if (P.running(p.pid)) process.kill(p.pid, 'SIGKILL');
  }
  for (const app of launchers) await P.stopLauncher(app);
  if (installer) {
    await P.until('the installer to be let go', releaseInstaller, 30000).catch(() => {});
    await P.until('the installer to end', () => !P.running(installer), 30000).catch(() => {
      process.kill(installer, 'SIGKILL');
    });
  }
  if (world) await world.close();
  for (const home of homes) fs.rmSync(home.HOME, { recursive: true, force: true });
  fs.rmSync(dir, { recursive: true, force: true });
});

test('started again while its update installer runs, the launcher takes the same port and nothing of the first lives on', async () => {
  world = await World.start({ demo: true });
  world.version.sha256 = sha256(INSTALLER);
  world.site.route('GET', '/files/TELVAR-Launcher-Setup.exe', (req, body, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': INSTALLER.length });
    res.end(INSTALLER);
  });
  execFileSync('mkfifo', [installerHold]);
  await anotherSuitesX();
  const home = P.makeHome();
  homes.push(home);
  const port = await P.freePort();

  const first = await start(home, port);
  const engine = P.descendants(first.proc.pid);
  assert.ok(engine.length > 0, 'the web engine runs processes of its own');
  // The page's update check (5 s after start) finds 1.1.0: the launcher starts the installer
  // and ends.
  assert.deepEqual(await first.ended(LIMIT), { code: 0, signal: null });
  installer = Number(
    await P.until(
      'the installer to start',
      () => fs.existsSync(installerPid) && fs.readFileSync(installerPid, 'utf8').trim(),
      LIMIT,
    ),
  );
  assert.equal(world.site.seen('/files/TELVAR-Launcher-Setup.exe').length, 1);
  world.version = { version: '1.0.0' };

  // The new version starts at once, as an installer may start it, on the same debugging port,
  // and shows its page.
  const second = await start(home, port);
  assert.ok(P.running(installer), 'the installer still runs');
  // What the first start's engine ran has ended with it, although its installer runs on.
  await P.until("the first start's engine processes to end", () => !engine.some((p) => P.running(p.pid)), LIMIT).catch(
    (e) => {
      const left = P.describeProcesses(engine.filter((p) => P.running(p.pid)));
      throw new Error(`${e.message}; still running:\n${left}`);
    },
  );
  await P.stopLauncher(second);
});

test('started again while the stopped engine processes of the start before linger, the launcher comes up signed in', async () => {
  world.version = { version: '1.0.0' };
  const home = P.makeHome();
  homes.push(home);
  const port = await P.freePort();
  // Signed in, and ended in order: the stored sign-in is on disk.
  const signedIn = await start(home, port);
  await P.withStoredToken(signedIn, world.issueToken());
  await P.stopLauncher(signedIn);

  // The next start reads it back; then its engine processes are stopped and the launcher goes
  // without ending them: they stay, holding whatever they hold.
  const left = await start(home, port);
  await P.until('the main screen', async () => (await P.screen(left.page)) === 'main', LIMIT);
  const engine = P.descendants(left.proc.pid);
  assert.ok(engine.length > 0, 'the web engine runs processes of its own');
  for (const p of engine) {
    process.kill(p.pid, 'SIGSTOP');
    stopped.push(p);
  }
  left.proc.kill('SIGKILL');
  await left.ended(LIMIT);
  assert.ok(
    engine.every((p) => P.running(p.pid)),
    'the stopped engine processes are still there',
  );

  const again = await start(home, port);
  await P.until('the main screen', async () => (await P.screen(again.page)) === 'main', LIMIT);
  await P.stopLauncher(again);
});
