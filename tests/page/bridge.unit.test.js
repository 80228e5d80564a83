// The bridge script alone, run in a bare script context with a recording shell object: the
// method table (names, commands, argument keys), what it does without the shell, and when it
// looks the shell up. The page tests check the same script against the real core.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(
  path.join(process.env.TELVAR_FRONTEND || path.join(__dirname, '../../frontend'), 'js/bridge.js'),
  'utf8',
);

// The bridge's window, with a console that records.
function load() {
  const logs = [];
  const window = {
    console: {
      error: (...a) => logs.push(['error', a.join(' ')]),
      warn: (...a) => logs.push(['warn', a.join(' ')]),
    },
  };
  window.window = window;
  vm.runInNewContext(SOURCE, window);
  return { window, logs };
}

// Values made in the script's own context, as plain values of this one.
const plain = (v) => JSON.parse(JSON.stringify(v));

// A shell object that records calls and answers with what it was given.
function recordingShell({ core = true, event = true, win = true, maximized = false } = {}) {
  const calls = [];
  const shell = {};
  if (core)
    shell.core = {
      invoke: (name, args) => {
        calls.push(['invoke', name, args]);
        return Promise.resolve({ name, args });
      },
    };
  if (event) {
    shell.event = {
      listen: (name, handler) => {
        calls.push(['listen', name]);
        handler({ event: name, id: 7, payload: { state: 'running', message: 'x' } });
        return Promise.resolve(() => calls.push(['unlisten', name]));
      },
    };
  }
  if (win) {
    shell.window = {
      getCurrentWindow: () => ({
        minimize: async () => calls.push(['window', 'minimize']),
        maximize: async () => calls.push(['window', 'maximize']),
        unmaximize: async () => calls.push(['window', 'unmaximize']),
        isMaximized: async () => {
          calls.push(['window', 'isMaximized']);
          return maximized;
        },
        close: async () => calls.push(['window', 'close']),
      }),
    };
  }
  return { shell, calls };
}

// method, command, argument keys, in the bridge's order.
const TABLE = [
  ['getAccount', 'get_account', []],
  ['loginMicrosoft', 'login_microsoft', []],
  ['loginOffline', 'login_offline', ['username']],
  ['loginTelvar', 'login_telvar', ['username', 'uuid', 'accessToken']],
  ['logout', 'logout', []],
  ['getVersions', 'get_versions', []],
  ['getLoaderVersions', 'get_loader_versions', ['mcVersion', 'loader']],
  ['previewVersion', 'preview_version', ['options']],
  ['launch', 'launch', ['options']],
  ['downloadModpack', 'download_modpack', ['packId', 'data']],
  ['reinstallModpack', 'reinstall_modpack', ['packId', 'data']],
  ['getInstalledModpacks', 'get_installed_modpacks', []],
  ['getSettings', 'get_settings', []],
  ['saveSettings', 'save_settings', ['settings']],
  ['getSystemMemory', 'get_system_memory', []],
  ['getServersPage', 'get_servers_page', ['page', 'serverListUrl', 'query']],
  ['getAllServers', 'get_all_servers', ['serverListUrl']],
  ['getNews', 'get_news', ['page']],
  ['showWindow', 'show_window', []],
  ['openGameFolder', 'open_game_folder', ['path']],
  ['pickGameFolder', 'pick_game_folder', ['defaultPath']],
  ['syncMods', 'sync_mods', ['gameDir', 'manifestUrl']],
  ['getClientDiskUsage', 'get_client_disk_usage', ['path']],
  ['clearClientFiles', 'clear_client_files', ['path']],
  ['moveClientFiles', 'move_client_files', ['oldPath', 'newPath']],
  ['openExternalUrl', 'open_external_url', ['url']],
  ['fetchImageBase64', 'fetch_image_base64', ['url']],
  ['setAutostart', 'set_autostart', ['enabled']],
  ['getAutostart', 'get_autostart', []],
  ['hideToTray', 'hide_to_tray', []],
  ['restoreFromTray', 'restore_from_tray', []],
  ['installLauncherUpdate', 'install_launcher_update', ['url', 'expectedSha256']],
  ['searchModrinth', 'search_modrinth', ['query', 'facets', 'offset', 'limit']],
  ['getModrinthProject', 'get_modrinth_project', ['idOrSlug']],
  ['getModrinthVersions', 'get_modrinth_versions', ['projectId', 'loaders', 'gameVersions']],
  ['installMrpack', 'install_mrpack', ['packId', 'versionData', 'meta']],
  ['searchCurseForge', 'search_curseforge', ['query', 'proxyBaseUrl', 'index', 'pageSize']],
  ['getCurseForgeProject', 'get_curseforge_project', ['modId', 'proxyBaseUrl']],
  ['getCurseForgeFiles', 'get_curseforge_files', ['modId', 'proxyBaseUrl']],
  ['installCurseForgePack', 'install_curseforge_pack', ['packId', 'fileData', 'proxyBaseUrl', 'meta']],
];
const EVENTS = [
  ['onModsSyncProgress', 'mods-sync-progress'],
  ['onServerPlayersUpdate', 'server-players-update'],
  ['onModpackStatus', 'modpack-status'],
  ['onLaunchStatus', 'launch-status'],
  ['onLaunchEvent', 'launch-event'],
];

test('every command method sends its command with the parameters as keys, in order', async () => {
  const { window } = load();
  const { shell, calls } = recordingShell();
  window.__SHELL__ = shell;
  assert.deepEqual(Object.keys(window.launcherAPI), [...TABLE.map((r) => r[0]), ...EVENTS.map((r) => r[0])]);
  for (const [method, command, keys] of TABLE) {
    calls.length = 0;
    const values = keys.map((k, i) => `${k}-${i}`);
    const answer = await window.launcherAPI[method](...values);
    const expected = Object.fromEntries(keys.map((k, i) => [k, values[i]]));
    assert.deepEqual(plain(calls), [['invoke', command, expected]], method);
    assert.deepEqual(Object.keys(calls[0][2]), keys, method);
    assert.deepEqual(plain(answer), { name: command, args: expected }, method);
  }
});

test('undefined parameters are left out, null ones sent as null', async () => {
  const { window } = load();
  const { shell, calls } = recordingShell();
  window.__SHELL__ = shell;
  await window.launcherAPI.loginTelvar('Игрок', undefined, 'token');
  await window.launcherAPI.loginTelvar('Игрок', null, null);
  await window.launcherAPI.installLauncherUpdate('https://telvar.ru/x.exe');
  await window.launcherAPI.getAccount('ignored');
  assert.deepEqual(plain(calls.map((c) => c[2])), [
    { username: 'Игрок', accessToken: 'token' },
    { username: 'Игрок', uuid: null, accessToken: null },
    { url: 'https://telvar.ru/x.exe' },
    {},
  ]);
});

test('listeners get the payload alone and answer the unsubscribe promise', async () => {
  const { window } = load();
  const { shell, calls } = recordingShell();
  window.__SHELL__ = shell;
  for (const [method, event] of EVENTS) {
    const got = [];
    const unlisten = await window.launcherAPI[method]((p) => got.push(p));
    assert.deepEqual(plain(got), [{ state: 'running', message: 'x' }], method);
    unlisten();
    assert.deepEqual(
      calls.slice(-2),
      [
        ['listen', event],
        ['unlisten', event],
      ],
      method,
    );
  }
});

test('the window controls: minimise, the awaited maximise toggle, close', async () => {
  for (const maximized of [false, true]) {
    const { window } = load();
    const { shell, calls } = recordingShell({ maximized });
    window.__SHELL__ = shell;
    await window.electronAPI.minimize();
    await window.electronAPI.maximize();
    await window.electronAPI.close();
    assert.deepEqual(calls, [
      ['window', 'minimize'],
      ['window', 'isMaximized'],
      ['window', maximized ? 'unmaximize' : 'maximize'],
      ['window', 'close'],
    ]);
  }
  // Without the window part the three fall back to commands of these names.
  const { window } = load();
  const { shell, calls } = recordingShell({ win: false });
  window.__SHELL__ = shell;
  await window.electronAPI.minimize();
  await window.electronAPI.maximize();
  await window.electronAPI.close();
  assert.deepEqual(plain(calls), [
    ['invoke', 'minimize_window', {}],
    ['invoke', 'toggle_maximize_window', {}],
    ['invoke', 'close_window', {}],
  ]);
});

test('without the shell: commands reject after a console error, listeners warn and return nothing', async () => {
  const { window, logs } = load();
  await assert.rejects(
    window.launcherAPI.getSettings(),
    (e) => e.constructor.name === 'Error' && /shell core/.test(e.message),
  );
  assert.equal(
    window.launcherAPI.onLaunchStatus(() => {}),
    undefined,
  );
  await assert.rejects(window.electronAPI.maximize(), (e) => /shell core/.test(e.message));
  assert.deepEqual(
    logs.map((l) => l[0]),
    ['error', 'warn', 'error'],
  );
  assert.match(logs[0][1], /get_settings/);
  assert.match(logs[1][1], /launch-status/);
  assert.match(logs[2][1], /toggle_maximize_window/);
});

test('the shell is looked up at every call, so one that comes later is used', async () => {
  const { window } = load();
  await assert.rejects(window.launcherAPI.getAccount());
  const { shell, calls } = recordingShell();
  window.__SHELL__ = shell;
  await window.launcherAPI.getAccount();
  assert.deepEqual(plain(calls), [['invoke', 'get_account', {}]]);
  // A core alone: events are not there.
  window.__SHELL__ = { core: shell.core };
  assert.equal(
    window.launcherAPI.onLaunchEvent(() => {}),
    undefined,
  );
});
