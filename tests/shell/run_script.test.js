// `make run` on a machine without a display: the launcher starts under Xvfb, and the screenshot
// command the script prints works as printed from another shell.
'use strict';
const { test } = require('node:test');
const { spawn, execSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const L = require('./lib.js');

test('the printed screenshot command takes a picture of the window', async () => {
  const home = L.makeHome();
  const env = { ...process.env, ...home };
  for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY']) delete env[k];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-run-script-'));
  const script = path.join(process.env.TELVAR_SOURCE_DIR, 'scripts', 'run-launcher.sh');
  const proc = spawn('bash', [script], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d.toString();
  });
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const printed = await L.until(
      'the screenshot command',
      () => out.split('\n').find((l) => l.includes('import -window root')),
      60000,
    );
    const picture = path.join(work, 'launcher.png');
    // Typed into another shell, as it stands (only the picture's name is given a folder).
    const command = printed.trim().replace('launcher.png', picture);
    await L.until(
      'a picture of the virtual screen',
      () => {
        try {
          execSync(command, { env, cwd: work, stdio: 'ignore', timeout: 20000 });
          return fs.existsSync(picture) && fs.statSync(picture).size > 0;
        } catch (e) {
          return false;
        }
      },
      60000,
      500,
    );
  } finally {
    process.kill(-proc.pid, 'SIGTERM');
    const timer = setTimeout(() => process.kill(-proc.pid, 'SIGKILL'), 20000);
    await ended;
    clearTimeout(timer);
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
});
