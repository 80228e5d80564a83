// =============================================================================================
// Play
//   launcherAPI.loginTelvar (login_telvar), launcherAPI.syncMods (sync_mods),
//   launcherAPI.launch (launch); events mods-sync-progress, launch-status
// =============================================================================================

function setPlayButtonState(text, disabled = false) {
  const button = byId('btn-play');
  if (!button) return;
  button.textContent = text;
  button.disabled = disabled;
}

async function play() {
  if (state.launching) return;
  const nameElement = document.querySelector('[data-user-name]');
  const username = nameElement ? nameElement.textContent.trim() : '';
  const gameDir = gamePathValue();
  const memory = getSelectedRamGb();
  state.launching = true;
  setPlayButtonState('Подготовка...', true);
  try {
    await launcherAPI.loginTelvar(username, state.userUuid, storedToken() || '');
    setPlayButtonState('Проверка модов...', true);
    await launcherAPI.syncMods(gameDir, CLIENT_CONFIG.manifestUrl);
    setPlayButtonState('Запуск клиента...', true);
    const close = byId('toggle-close-on-launch');
    const mirror = byId('download-mirror-select');
    const options = {
      loader: CLIENT_CONFIG.loader,
      mcVersion: CLIENT_CONFIG.mcVersion,
      memory,
      fabricLoaderVersion: CLIENT_CONFIG.fabricLoaderVersion,
      closeOnLaunch: Boolean(close && close.checked),
      downloadMirror: mirror ? mirror.value : 'mirror',
    };
    await launcherAPI.launch(options);
  } catch (e) {
    launchEnded();
    showToast('Ошибка запуска', errorText(e), 'error');
  }
}

// The launch is over (failed, or its game has ended): the button is ready again and an update
// offer held meanwhile goes ahead.
function launchEnded() {
  state.launching = false;
  setPlayButtonState('Играть', false);
  offerHeldUpdate();
}

function onSyncProgress(payload) {
  if (!payload || typeof payload !== 'object' || Object.keys(payload).length === 0) return;
  setPlayButtonState(payload.stage ? String(payload.stage) : 'Синхронизация модов...', true);
}

function onLaunchStatus(payload) {
  if (!payload || typeof payload !== 'object') return;
  switch (payload.state) {
    case 'preparing':
      setPlayButtonState(payload.message ? String(payload.message) : 'Подготовка клиента...', true);
      break;
    case 'launching':
      setPlayButtonState('Запуск Minecraft...', true);
      break;
    case 'running':
      setPlayButtonState('Игра запущена', true);
      break;
    case 'idle':
    case 'error':
      launchEnded();
      break;
    default:
      break;
  }
}

function setupPlay() {
  const button = byId('btn-play');
  if (!button) return;
  button.addEventListener('click', () => play());
  launcherAPI.onModsSyncProgress(onSyncProgress);
  launcherAPI.onLaunchStatus(onLaunchStatus);
}
