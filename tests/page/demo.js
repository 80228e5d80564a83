// The demo world with the launcher beside it: the stand-ins of world.js under the real host names
// (run inside netns.sh), a demo home below build/demo-home (the player's own data stays
// untouched), and the launcher started there. Sign in as demo / demo, press Play.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const P = require('./lib');
const { World } = require('./world');

// Prints every address added to `file` from now on; answers the function that stops (after
// printing what is left).
function followOpened(file) {
  let printed = 0;
  let rest = '';
  const print = () => {
    const data = fs.readFileSync(file);
    if (data.length <= printed) return;
    rest += data.subarray(printed).toString('utf8');
    printed = data.length;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const url of lines)
      if (url) console.log(`demo: the launcher opens ${url} in the browser (not inside the demo)`);
  };
  const watcher = fs.watch(file, print);
  return () => {
    watcher.close();
    print();
  };
}

async function main() {
  const root = path.resolve(__dirname, '../..');
  const launcher = process.env.TELVAR_LAUNCHER || path.join(root, 'build/src/app/telvar-launcher');
  // TELVAR_DEMO_HOME: another home for the demo (its test's own).
  const base = process.env.TELVAR_DEMO_HOME || path.join(root, 'build', 'demo-home');
  fs.rmSync(path.join(base, '.pki'), { recursive: true, force: true }); // the CA is new every run
  const world = await World.start({ demo: true });

  const home = {};
  for (const [k, v] of Object.entries({
    XDG_DATA_HOME: 'data',
    XDG_CONFIG_HOME: 'config',
    XDG_CACHE_HOME: 'cache',
    XDG_RUNTIME_DIR: 'run',
  })) {
    home[k] = path.join(base, v);
    fs.mkdirSync(home[k], { recursive: true, mode: 0o700 });
  }
  P.trustTestCa(base, 'telvar-demo-ca');
  // Links the page opens are shown here: the namespace has no way out to a real browser. The
  // launcher gives its opener no output to write to, so the stand-in opener adds each address to
  // a file of the demo home, which the demo follows and prints.
  const bin = path.join(base, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const opened = path.join(base, 'opened.txt');
  fs.writeFileSync(opened, '');
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$TELVAR_DEMO_OPENED"\n', {
    mode: 0o755,
  });
  const stopFollowing = followOpened(opened);

  console.log('demo: the community site, its client manifest and the game file hosts are running on loopback');
  console.log('demo: sign in with the login "demo" and the password "demo", then press Играть');
  console.log(
    'demo: the site offers a newer launcher (1.1.0) 5 seconds after start: its "installer" only prints a line',
  );
  // WebGL for the skin preview also on a virtual screen's software renderer.
  const env = {
    QTWEBENGINE_CHROMIUM_FLAGS: P.engineFlags('--ignore-gpu-blocklist'),
    ...process.env,
    ...home,
    HOME: base,
    PATH: `${bin}:${process.env.PATH}`,
    TELVAR_DEMO_OPENED: opened,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  let code;
  for (;;) {
    const installs = world.site.seen('/files/TELVAR-Launcher-Setup.exe').length;
    const child = spawn(launcher, [], { env, stdio: 'inherit' });
    code = await new Promise((resolve) => child.on('exit', (c) => resolve(c === null ? 1 : c)));
    // The update offered at start ends the launcher once its installer runs; a real installer
    // would start the new version, so the demo starts the launcher again, now up to date.
    if (code !== 0 || world.site.seen('/files/TELVAR-Launcher-Setup.exe').length === installs) break;
    console.log('demo: the launcher ended to install its update; starting it again as the "new" version');
    world.version = { version: '1.0.0' };
  }
  stopFollowing();
  await world.close();
  console.log(`demo: the launcher ended (${code}); the demo home stays in ${base}`);
  return code;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error('demo:', e);
    process.exit(1);
  },
);
