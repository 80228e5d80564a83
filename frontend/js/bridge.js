// The page's only way to the back end and to its own window: defines `launcherAPI` (one method per
// back-end command, one listener per back-end event) and `electronAPI` (the title bar's window
// controls). Loaded before every other script. Keeps no state: the shell's script interface is
// looked up at every call, so an interface that appears after this script ran is used from then on.
(function () {
  'use strict';

  function shell() {
    return window.__SHELL__;
  }

  // One command call: the shell's promise unchanged (the answer, or the failure text).
  function invoke(command, args) {
    const s = shell();
    if (s && s.core && typeof s.core.invoke === 'function') {
      return s.core.invoke(command, args === undefined ? {} : args);
    }
    console.error('launcherAPI: the shell core is not available, command "' + command + '" was not sent');
    return Promise.reject(new Error('The shell core (window.__SHELL__.core) was not found'));
  }

  // One event subscription: the callback gets the payload alone. Answers the promise of the
  // function that ends the subscription, or nothing without the shell's event part.
  function listen(event, callback) {
    const s = shell();
    if (s && s.event && typeof s.event.listen === 'function') {
      return s.event.listen(event, (record) => callback(record.payload));
    }
    console.warn('launcherAPI: the shell event interface is not available, not listening to "' + event + '"');
    return undefined;
  }

  // The argument object of a call: parameter names as keys, undefined values left out, null kept.
  function argsOf(keys, values) {
    const args = {};
    keys.forEach((key, i) => {
      if (values[i] !== undefined) args[key] = values[i];
    });
    return args;
  }

  // method, command, parameters (in order: they are the argument keys).
  const COMMANDS = [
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

  // method, event.
  const EVENTS = [
    ['onModsSyncProgress', 'mods-sync-progress'],
    ['onServerPlayersUpdate', 'server-players-update'],
    ['onModpackStatus', 'modpack-status'],
    ['onLaunchStatus', 'launch-status'],
    ['onLaunchEvent', 'launch-event'],
  ];

  const launcherAPI = {};
  for (const [method, command, keys] of COMMANDS) {
    launcherAPI[method] = (...values) => invoke(command, argsOf(keys, values));
  }
  for (const [method, event] of EVENTS) {
    launcherAPI[method] = (callback) => listen(event, callback);
  }

  // The current window, or none without the shell's window part.
  function currentWindow() {
    const s = shell();
    if (s && s.window && typeof s.window.getCurrentWindow === 'function') return s.window.getCurrentWindow();
    return null;
  }

  const electronAPI = {
    async minimize() {
      const w = currentWindow();
      return w ? w.minimize() : invoke('minimize_window');
    },
    // A toggle: asks first, then restores or maximises.
    async maximize() {
      const w = currentWindow();
      if (!w) return invoke('toggle_maximize_window');
      return (await w.isMaximized()) ? w.unmaximize() : w.maximize();
    },
    async close() {
      const w = currentWindow();
      return w ? w.close() : invoke('close_window');
    },
  };

  window.launcherAPI = Object.freeze(launcherAPI);
  window.electronAPI = Object.freeze(electronAPI);
})();
