// =============================================================================================
// The launcher update check
// =============================================================================================

// The update check: 5 s after start and every 15 minutes while its switch is on.
//   launcherAPI.installLauncherUpdate (install_launcher_update); GET CLIENT_CONFIG.updateCheckUrl
let updateCheckTimer = null;
let updateNotified = false;
// A newer version found while a launch or its game runs: offered once the launch is over.
let heldUpdate = null;

function updatesOn() {
  const toggle = byId('toggle-updates');
  return toggle ? toggle.checked : loadSettings().checkUpdates === true;
}

async function checkLauncherUpdates(silent = true) {
  if (!updatesOn() || !CLIENT_CONFIG.launcherVersion) return;
  let data;
  try {
    const response = await fetch(CLIENT_CONFIG.updateCheckUrl, { cache: 'no-store' });
    // An answer with an error status says nothing, whoever asked.
    if (!response.ok) return;
    data = await response.json();
  } catch (e) {
    // No answer or an unreadable body: shown, also after a check of its own accord.
    showToast('Ошибка обновления', errorText(e), 'error');
    return;
  }
  const version = data && (data.version || data.launcherVersion);
  const url = data && (data.url || data.downloadUrl);
  if (version && url && isNewerVersion(version, CLIENT_CONFIG.launcherVersion)) {
    const update = { version: String(version), url: String(url), sha256: data.sha256 ? String(data.sha256) : null };
    if (state.launching) heldUpdate = update;
    else await installUpdate(update);
    return;
  }
  if (!silent) showToast('Обновлений нет', 'У тебя установлена актуальная версия лаунчера.', 'success');
}

// Offers one update: announced, then downloaded and started by the back end, which ends the
// launcher. A refused or failed installation is shown; the next check tries again.
async function installUpdate(update) {
  if (updateNotified) return;
  updateNotified = true;
  showToast(
    'Обновление до версии ' + update.version,
    'Скачиваем и запускаем установщик новой версии...',
    'success',
    10000,
  );
  try {
    await launcherAPI.installLauncherUpdate(update.url, update.sha256);
  } catch (e) {
    updateNotified = false;
    showToast('Ошибка обновления', errorText(e), 'error');
  }
}

function offerHeldUpdate() {
  const update = heldUpdate;
  heldUpdate = null;
  if (update && updatesOn()) installUpdate(update);
}

function setupAutoUpdateSchedule() {
  if (updateCheckTimer !== null) {
    clearInterval(updateCheckTimer);
    updateCheckTimer = null;
  }
  if (!updatesOn()) return;
  setTimeout(() => checkLauncherUpdates(true), 5000);
  updateCheckTimer = setInterval(() => checkLauncherUpdates(true), 900000);
}
