// =============================================================================================
// Settings screen
//   launcherAPI.getSettings (get_settings), launcherAPI.saveSettings (save_settings),
//   launcherAPI.getSystemMemory (get_system_memory), launcherAPI.pickGameFolder (pick_game_folder),
//   launcherAPI.openGameFolder (open_game_folder), launcherAPI.getClientDiskUsage (get_client_disk_usage),
//   launcherAPI.moveClientFiles (move_client_files), launcherAPI.clearClientFiles (clear_client_files),
//   launcherAPI.getAutostart (get_autostart), launcherAPI.setAutostart (set_autostart)
// =============================================================================================

const SETTINGS_STORAGE_KEY = 'telvar_launcher_settings';
const DEFAULT_SETTINGS = {
  ramGb: 4,
  language: 'ru',
  autostart: true,
  checkUpdates: true,
  closeOnLaunch: false,
  downloadMirror: 'mirror',
  gamePath: DEFAULT_GAME_DIR,
};
let ramSteps = [2, 4, 8, 12, 16];

function loadSettings() {
  const text = localStorage.getItem(SETTINGS_STORAGE_KEY);
  if (text === null) return { ...DEFAULT_SETTINGS };
  try {
    const stored = JSON.parse(text);
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
    return { ...DEFAULT_SETTINGS, ...stored };
  } catch (e) {
    return { ...DEFAULT_SETTINGS };
  }
}

function gamePathValue() {
  const field = byId('game-path-input');
  return field ? field.value.trim() : DEFAULT_GAME_DIR;
}

async function saveCurrentSettings() {
  const checked = (id, fallback) => (byId(id) ? byId(id).checked : fallback);
  const mirror = byId('download-mirror-select');
  const settings = {
    ramGb: getSelectedRamGb(),
    language: 'ru',
    autostart: checked('toggle-autostart', true),
    checkUpdates: checked('toggle-updates', true),
    closeOnLaunch: checked('toggle-close-on-launch', false),
    downloadMirror: mirror ? mirror.value : 'mirror',
    gamePath: gamePathValue(),
  };
  localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  try {
    const backEnd = await launcherAPI.getSettings();
    const whole = backEnd && typeof backEnd === 'object' ? backEnd : {};
    whole.gameDir = settings.gamePath;
    whole.memory = settings.ramGb;
    await launcherAPI.saveSettings(whole);
  } catch (e) {
    console.warn('the settings could not be written to the back end', e);
  }
}

const snapToNearestStep = (rawGb) => nearestStep(ramSteps, rawGb);

function sliderBounds(slider) {
  const min = slider.min === '' ? 2 : Number(slider.min);
  const max = slider.max === '' ? 16 : Number(slider.max);
  return [min, max];
}

function syncRamVisual() {
  const slider = byId('ram-input');
  if (!slider) return;
  const value = snapToNearestStep(Number(slider.value));
  slider.value = String(value);
  const label = byId('ram-value');
  if (label) label.textContent = value + ' ГБ';
  const [min, max] = sliderBounds(slider);
  const progress = min === max ? 0 : ((value - min) / (max - min)) * 100;
  slider.style.setProperty('--progress', progress + '%');
}

function initRamSlider(totalSystemGb = 32, savedGb = 4) {
  const slider = byId('ram-input');
  if (!slider) return;
  ramSteps = buildRamSteps(totalSystemGb);
  const min = ramSteps[0];
  const max = ramSteps[ramSteps.length - 1];
  slider.min = String(min);
  slider.max = String(max);
  slider.step = '1';
  const scale = byId('ram-scale') || slider.parentElement.querySelector('.ram-slider__scale');
  if (scale) {
    scale.textContent = '';
    for (const n of ramSteps) {
      const label = document.createElement('span');
      label.textContent = n + ' ГБ';
      label.style.left = (min === max ? 0 : ((n - min) / (max - min)) * 100) + '%';
      scale.appendChild(label);
    }
  }
  slider.value = String(snapToNearestStep(Number(savedGb)));
  syncRamVisual();
}

function getSelectedRamGb() {
  const slider = byId('ram-input');
  return slider ? Number(slider.value) : DEFAULT_SETTINGS.ramGb;
}

function setSelectedRamGb(gb) {
  const slider = byId('ram-input');
  if (!slider) return;
  slider.value = String(snapToNearestStep(Number(gb)));
  syncRamVisual();
}
window.getSelectedRamGb = getSelectedRamGb;
window.setSelectedRamGb = setSelectedRamGb;

function setupRamSlider() {
  const slider = byId('ram-input');
  if (!slider) return;
  initRamSlider(32, 4);
  slider.addEventListener('input', () => syncRamVisual());
  slider.addEventListener('change', () => saveCurrentSettings());
}

async function requestSystemMemory() {
  try {
    const answer = await launcherAPI.getSystemMemory();
    const total = Math.round(Number(answer && answer.totalGb) || 0);
    if (total >= 4) initRamSlider(total, loadSettings().ramGb);
  } catch (e) {
    // the default scale stays
  }
}

async function refreshDiskUsage() {
  const label = byId('disk-usage');
  if (!label || !byId('game-path-input')) return;
  try {
    label.textContent = formatBytesToSize(await launcherAPI.getClientDiskUsage(gamePathValue()));
  } catch (e) {
    label.textContent = '0 МБ';
  }
}

async function changeGameDirectoryWithMove(newPath) {
  const field = byId('game-path-input');
  if (!field || !newPath) return;
  const target = String(newPath).trim();
  const oldPath = field.value.trim();
  if (sameFolderName(oldPath, target, hostSystem())) return;
  if (state.launching) {
    showToast('Действие недоступно', 'Закрой Minecraft перед переносом файлов клиента.', 'error');
    return;
  }
  showToast('Перенос файлов', 'Переносим файлы клиента в новую папку...', 'success', 3000);
  let moved;
  try {
    moved = await launcherAPI.moveClientFiles(oldPath, newPath);
  } catch (e) {
    showToast('Ошибка переноса', errorText(e), 'error');
    return;
  }
  field.value = newPath;
  await saveCurrentSettings();
  await refreshDiskUsage();
  if (moved === true) showToast('Папка изменена', 'Файлы клиента успешно перенесены.', 'success');
}
window.changeGameDirectoryWithMove = changeGameDirectoryWithMove;

function setupGameFolder() {
  const field = byId('game-path-input');
  const change = byId('btn-change-path');
  if (!field || !change) return;
  field.value = DEFAULT_GAME_DIR;
  change.addEventListener('click', async () => {
    let chosen;
    try {
      chosen = await launcherAPI.pickGameFolder(field.value);
    } catch (e) {
      return;
    }
    if (chosen) await changeGameDirectoryWithMove(chosen);
  });
}

function setupOpenFolder() {
  const open = byId('btn-open-path');
  if (!open || !byId('game-path-input')) return;
  open.addEventListener('click', () => {
    launcherAPI
      .openGameFolder(gamePathValue())
      .catch(() => showToast('Ошибка', 'Не удалось открыть папку игры.', 'error'));
  });
}

async function clearClientFiles() {
  if (state.launching) {
    showToast('Действие недоступно', 'Закрой Minecraft перед очисткой файлов.', 'error');
    return;
  }
  try {
    await launcherAPI.clearClientFiles(gamePathValue());
    const label = byId('disk-usage');
    if (label) label.textContent = '0 МБ';
    showToast('Файлы очищены', 'Папка клиента успешно очищена.', 'success');
  } catch (e) {
    showToast('Ошибка очистки', errorText(e), 'error');
  }
}

async function resetSettings() {
  setSelectedRamGb(4);
  const mirror = byId('download-mirror-select');
  if (mirror) mirror.value = 'mirror';
  for (const [id, on] of [
    ['toggle-autostart', true],
    ['toggle-updates', true],
    ['toggle-close-on-launch', false],
  ]) {
    if (byId(id)) byId(id).checked = on;
  }
  try {
    if (gamePathValue() !== DEFAULT_GAME_DIR) await changeGameDirectoryWithMove(DEFAULT_GAME_DIR);
  } finally {
    await saveCurrentSettings();
  }
  // The stored default (on) is registered at the next start; until then the switch shows
  // whether the launcher is registered now.
  await showAutostartState();
}

function applySavedSettings() {
  const settings = loadSettings();
  if (byId('ram-input')) setSelectedRamGb(settings.ramGb);
  const switches = [
    ['toggle-autostart', 'autostart'],
    ['toggle-updates', 'checkUpdates'],
    ['toggle-close-on-launch', 'closeOnLaunch'],
  ];
  for (const [id, key] of switches) if (byId(id)) byId(id).checked = Boolean(settings[key]);
  const mirror = byId('download-mirror-select');
  if (mirror) mirror.value = settings.downloadMirror || 'mirror';
  const field = byId('game-path-input');
  if (field && settings.gamePath) field.value = String(settings.gamePath);

  if (mirror) mirror.addEventListener('change', () => saveCurrentSettings());
  const updates = byId('toggle-updates');
  if (updates) {
    updates.addEventListener('change', async () => {
      await saveCurrentSettings();
      setupAutoUpdateSchedule();
      if (updates.checked) checkLauncherUpdates(false);
    });
  }
  const close = byId('toggle-close-on-launch');
  if (close) close.addEventListener('change', () => saveCurrentSettings());
  const autostart = byId('toggle-autostart');
  if (autostart) {
    autostart.addEventListener('change', async () => {
      const enabled = autostart.checked;
      try {
        await launcherAPI.setAutostart(enabled);
      } catch (e) {
        autostart.checked = !enabled;
        showToast('Ошибка автозапуска', errorText(e), 'error');
        return;
      }
      await saveCurrentSettings();
      if (enabled) showToast('Автозапуск включён', 'TELVAR Launcher будет запускаться при входе в Windows.', 'success');
      else showToast('Автозапуск отключён', 'Лаунчер убран из автозагрузки Windows.', 'success');
    });
  }
}

// Whether the launcher is registered to start with the system; null when the query fails.
async function queryAutostart() {
  try {
    return Boolean(await launcherAPI.getAutostart());
  } catch (e) {
    return null;
  }
}

// The switch shows the registration as it is; a failing query changes nothing.
async function showAutostartState(registered) {
  const registeredNow = registered === undefined ? await queryAutostart() : registered;
  const autostart = byId('toggle-autostart');
  if (autostart && registeredNow !== null) autostart.checked = registeredNow;
}

async function reconcileAutostart() {
  const registered = await queryAutostart();
  if (registered === null) return;
  if (loadSettings().autostart === true && !registered) {
    launcherAPI.setAutostart(true).catch(() => {});
    return;
  }
  await showAutostartState(registered);
}
