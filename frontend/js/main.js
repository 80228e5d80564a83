// The launcher page: every screen's behaviour, one section per screen. The page reaches the back
// end and its own window only through `launcherAPI` and `electronAPI` (js/bridge.js). Texts that
// come from the site, the back end or a server are put into the page as text, never as markup.
'use strict';

// =============================================================================================
// Skin presets (defined before the document is ready; the profile's preview draws them)
// =============================================================================================

window.TELVAR_CONFIG = {
  skins: [
    { id: 'steve', name: 'Стив', model: 'default', url: 'images/skins/steve.png' },
    { id: 'alex', name: 'Алекс', model: 'slim', url: 'images/skins/alex.png' },
  ],
};

(function () {
  // =============================================================================================
  // Site client settings
  // =============================================================================================

  // Values of the program that the shell serves with the page: the community site's address (the
  // same value its content security policy admits) and the default game folder (the back end's).
  function programValue(name) {
    const meta = document.querySelector('meta[name="' + name + '"]');
    return meta ? meta.content : null;
  }
  const SITE_ROOT = (programValue('telvar-site') || '').replace(/\/+$/, '');
  const API_BASE_URL = SITE_ROOT + '/api';
  const AUTH_STORAGE_KEY = 'kosbus_morf_mhtrz';
  const CLIENT_CONFIG = {
    launcherVersion: '1.0.0',
    mcVersion: '1.20.1',
    loader: 'fabric',
    fabricLoaderVersion: '0.16.10',
    manifestUrl: API_BASE_URL + '/launcher/manifest',
    updateCheckUrl: API_BASE_URL + '/launcher/version',
  };
  // The two sidebar links lead to the site's own pages for them.
  const SUPPORT_URL = SITE_ROOT + '/support';
  const DISCORD_URL = SITE_ROOT + '/discord';
  const DEFAULT_GAME_DIR = programValue('telvar-game-dir') || 'C:\\Games\\TELVAR';
  // The system the back end runs on ("windows" or "linux"); without the value, the Windows one
  // that the fallback folder above belongs to.
  const hostSystem = () => programValue('telvar-os') || 'windows';

  // Links marked with data-site-link get their address on the site.
  function setupSiteLinks() {
    for (const a of document.querySelectorAll('a[data-site-link]')) {
      const path = a.getAttribute('data-site-link');
      a.href = SITE_ROOT + (path === '/' ? '' : path);
    }
    const support = document.getElementById('link-support');
    const discord = document.getElementById('link-discord');
    if (support) support.dataset.externalUrl = SUPPORT_URL;
    if (discord) discord.dataset.externalUrl = DISCORD_URL;
  }

  function storedToken() {
    try {
      return localStorage.getItem(AUTH_STORAGE_KEY);
    } catch (e) {
      return null;
    }
  }

  // One request to the site's web API. Resolves to the answer's JSON; rejects with an error that
  // has `message` and, when the site answered, `status`. The token goes only to API_BASE_URL.
  async function apiRequest(endpoint, options = {}) {
    const token = storedToken();
    const headers = { Accept: 'application/json', ...(options.headers || {}) };
    if (token) headers.Authorization = 'Bearer ' + token;
    const init = { ...options, method: options.method || 'GET', headers };
    if (options.body !== undefined && options.body !== null && !(options.body instanceof FormData)) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    const response = await fetch(API_BASE_URL + endpoint, init);
    let data;
    try {
      data = await response.json();
    } catch (e) {
      data = {};
    }
    if (!response.ok) {
      const message = data && typeof data.message === 'string' && data.message !== '' ? data.message : 'Ошибка соединения с сервером';
      const error = new Error(message);
      error.status = response.status;
      throw error;
    }
    return data;
  }

  // Addresses the page may put into a picture's source or a CSS url(): http(s) and data:image
  // only (and the page's own files and object addresses of files the player chose).
  function isSafeImageUrl(url) {
    if (typeof url !== 'string' || url === '') return false;
    if (/^data:image\//i.test(url) || /^blob:/i.test(url)) return true;
    if (/^https?:\/\//i.test(url)) return isSafeHttpUrl(url);
    return /^(images|style)\//.test(url);
  }

  // A CSS url() value, quoted and escaped.
  function cssUrl(url) {
    return 'url("' + String(url).replace(/["\\\n\r\f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
  }

  function isSafeHttpUrl(url) {
    try {
      const u = new URL(url);
      return u.protocol === 'http:' || u.protocol === 'https:';
    } catch (e) {
      return false;
    }
  }

  function resolveMediaUrl(url) {
    if (url === undefined || url === null || url === '') return null;
    const text = String(url);
    if (/^(https?:\/\/|blob:|data:)/i.test(text)) return text;
    return SITE_ROOT + '/' + text.replace(/^\/+/, '');
  }

  // =============================================================================================
  // Toasts
  // =============================================================================================

  function removeToast(toast) {
    if (!toast || toast.dataset.closing === 'true') return;
    toast.dataset.closing = 'true';
    toast.classList.remove('is-visible');
    setTimeout(() => toast.remove(), 350);
  }

  function showToast(title, description = '', type = 'error', duration = 4500) {
    const container = document.getElementById('toast-container');
    if (!container) return;
    const toast = document.createElement('div');
    toast.className = 'toast ' + (type === 'success' ? 'toast--success' : 'toast--error');
    toast.setAttribute('role', 'alert');
    const t = document.createElement('p');
    t.className = 'toast__title';
    t.textContent = title == null ? '' : String(title);
    toast.appendChild(t);
    if (description != null && String(description) !== '') {
      const d = document.createElement('p');
      d.className = 'toast__desc';
      d.textContent = String(description);
      toast.appendChild(d);
    }
    toast.addEventListener('click', () => removeToast(toast));
    container.appendChild(toast);
    requestAnimationFrame(() => toast.classList.add('is-visible'));
    if (duration > 0) setTimeout(() => removeToast(toast), duration);
  }
  window.showToast = showToast;

  // A rejection as the text a toast shows: its message when it has one, else the rejection itself.
  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // =============================================================================================
  // Navigation
  // =============================================================================================

  function navButtons() {
    return Array.from(document.querySelectorAll('.nav__btn'));
  }

  function setPageTitle(text) {
    const title = document.getElementById('page-title');
    if (title && text != null) title.textContent = text;
  }

  function activateTab(button) {
    for (const b of navButtons()) b.classList.toggle('nav__btn--active', b === button);
    const id = 'tab-' + button.dataset.tab;
    for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('tab--active', tab.id === id);
    if (button.dataset.title !== undefined) setPageTitle(button.dataset.title);
  }

  function switchTab(button) {
    if (button.classList.contains('nav__btn--active')) return;
    resetPendingAvatar();
    resetPendingSkin();
    activateTab(button);
    if (button.dataset.tab === 'profile' && window.TelvarPreview) {
      requestAnimationFrame(() => window.TelvarPreview.resize());
    }
  }

  function resetToHomeTab() {
    const home = navButtons().find((b) => b.dataset.tab === 'home');
    if (home) activateTab(home);
  }

  function setupTabs() {
    const buttons = navButtons();
    if (buttons.length === 0) return;
    for (const b of buttons) {
      b.addEventListener('click', () => {
        switchTab(b);
        if (b.dataset.tab === 'settings') refreshDiskUsage();
      });
    }
    const badge = document.getElementById('user-badge');
    const profile = buttons.find((b) => b.dataset.tab === 'profile');
    if (badge && profile) {
      badge.addEventListener('click', (e) => {
        e.preventDefault();
        profile.click();
      });
    }
  }

  // =============================================================================================
  // Confirmation dialogs
  // =============================================================================================

  function setupConfirmModal(triggerBtnId, modalId, confirmBtnId, onConfirm) {
    const trigger = document.getElementById(triggerBtnId);
    const modal = document.getElementById(modalId);
    if (!trigger || !modal) return;
    trigger.addEventListener('click', () => {
      if (!modal.open) modal.showModal();
    });
    for (const b of modal.querySelectorAll('[data-dialog-close]')) b.addEventListener('click', () => modal.close());
    // A press on the dialog element itself lands on the backdrop: outside its body.
    modal.addEventListener('click', (e) => {
      if (e.target === modal) modal.close();
    });
    const confirm = document.getElementById(confirmBtnId);
    if (confirm) {
      confirm.addEventListener('click', () => {
        modal.close();
        onConfirm();
      });
    }
  }

  // =============================================================================================
  // Title bar
  //   electronAPI.minimize, electronAPI.maximize; launcherAPI.hideToTray (hide_to_tray)
  // =============================================================================================

  function setupTitleBar() {
    const minimize = document.getElementById('btn-minimize');
    const maximize = document.getElementById('btn-maximize');
    const close = document.getElementById('btn-close');
    if (!minimize || !maximize || !close) return;
    const ignore = () => {};
    minimize.addEventListener('click', () => electronAPI.minimize().catch(ignore));
    maximize.addEventListener('click', () => electronAPI.maximize().catch(ignore));
    close.addEventListener('click', () => launcherAPI.hideToTray().catch(ignore));
    // The bar and its title carry data-drag-region in the markup: the shell itself moves the
    // frameless window from there and toggles it maximised on a double press.
  }

  // =============================================================================================
  // Sign-in and the player's data
  //   site: POST /launcher/login, POST /launcher/logout, GET /launcher/me (apiRequest)
  // =============================================================================================

  const TRANSITION_MS = 350;
  const DEFAULT_USER = {
    username: 'Игрок',
    status: 'Аккаунт TELVAR',
    role: 'Игрок',
    avatarUrl: null,
    skinUrl: 'images/skins/steve.png',
    skinModel: 'default',
    playtimeHours: 0,
    registeredAt: '—',
  };

  let currentUserUuid = null;
  let savedAvatarUrl = 'images/user.jpeg';
  let savedSkinUrl = 'images/skins/steve.png';
  let savedSkinModel = 'steve';

  // "present": not empty, not zero, not false.
  const present = (v) => v !== undefined && v !== null && v !== '' && v !== 0 && v !== false;
  function pick(record, keys, fallback) {
    for (const k of keys) if (present(record[k])) return record[k];
    return fallback;
  }

  function formatRegDate(dateValue) {
    if (dateValue === undefined || dateValue === null || dateValue === '') return '—';
    const text = String(dateValue);
    if (text.includes('.')) return text;
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return text;
    // As the Russian locale writes a date (DD.MM.YYYY, local time), without the script engine's
    // locale data, which it would load for this one text.
    const two = (n) => String(n).padStart(2, '0');
    return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}`;
  }

  function setAll(selector, value) {
    for (const el of document.querySelectorAll(selector)) el.textContent = value;
  }

  // Shows an avatar address (already checked) in every avatar element: pictures as their source
  // (the default picture when it fails to load), other elements as their cover background.
  function showAvatar(url) {
    for (const el of document.querySelectorAll('[data-user-avatar]')) {
      if (el.tagName === 'IMG') {
        el.onerror = () => {
          el.onerror = null;
          el.src = 'images/user.jpeg';
        };
        el.src = url;
      } else {
        el.style.backgroundImage = cssUrl(url);
      }
    }
  }

  function applyUserData(raw) {
    if (!raw || typeof raw !== 'object') return;
    const record = raw.user && typeof raw.user === 'object' ? raw.user : raw.data && typeof raw.data === 'object' ? raw.data : raw;
    const name = String(pick(record, ['username', 'name'], 'Игрок'));
    const status = String(pick(record, ['status'], 'Аккаунт TELVAR'));
    const role = String(pick(record, ['role'], 'Игрок'));
    let hours = 0;
    for (const k of ['playtimeHours', 'playtime_hours', 'hours']) {
      if (record[k] !== undefined && record[k] !== null) {
        hours = record[k];
        break;
      }
    }
    const regDate = pick(record, ['registeredAt', 'registered_at', 'created_at'], '—');
    const avatar = pick(record, ['avatarUrl', 'avatar_url', 'avatar'], null);
    const skin = pick(record, ['skinUrl', 'skin_url', 'skin'], null);
    const skinModel = String(pick(record, ['skinModel', 'skin_model', 'model'], 'default'));
    const uuid = pick(record, ['minecraftUuid', 'minecraft_uuid', 'uuid'], null);
    currentUserUuid = uuid === null ? null : String(uuid);

    setAll('[data-user-name]', name);
    setAll('[data-user-status]', status);
    setAll('[data-user-role]', role);
    setAll('[data-user-hours]', typeof hours === 'number' ? hours + ' ч' : String(hours));
    setAll('[data-user-reg-date]', formatRegDate(regDate));

    if (avatar !== null) {
      // The offline profile's own pictures are page paths; the site's go through resolveMediaUrl.
      const url = record === DEFAULT_USER ? avatar : resolveMediaUrl(avatar);
      if (isSafeImageUrl(url)) {
        savedAvatarUrl = url;
        showAvatar(url);
      }
    }
    if (skin !== null && window.TelvarPreview) {
      const url = record === DEFAULT_USER ? skin : resolveMediaUrl(skin);
      if (isSafeImageUrl(url)) {
        const model = skinModel === 'slim' || skinModel === 'alex' ? 'alex' : 'steve';
        savedSkinUrl = url;
        savedSkinModel = model;
        selectModelChoice(model);
        window.TelvarPreview.setCustom(url, model);
      }
    }

    const home = navButtons().find((b) => b.dataset.tab === 'home');
    if (home) {
      home.dataset.title = 'С ВОЗВРАЩЕНИЕМ, ' + name.toUpperCase();
      if (home.classList.contains('nav__btn--active')) setPageTitle(home.dataset.title);
    }
  }

  function screens() {
    return {
      body: document.getElementById('launcher-body'),
      auth: document.getElementById('auth-screen'),
      sidebar: document.getElementById('sidebar'),
      content: document.getElementById('content'),
    };
  }

  // Two animation frames later: the hidden state has been drawn, so the change animates.
  function afterTwoFrames(fn) {
    requestAnimationFrame(() => requestAnimationFrame(fn));
  }

  function showMainLauncher(userData, animate = true) {
    const { body, auth, sidebar, content } = screens();
    resetToHomeTab();
    applyUserData(userData || {});
    if (body) body.classList.remove('is-checking');
    if (!animate) {
      if (auth) auth.hidden = true;
      if (sidebar) sidebar.hidden = false;
      if (content) content.hidden = false;
      if (body) body.classList.add('is-authenticated');
      return;
    }
    if (auth) auth.classList.add('is-leaving');
    if (body) body.classList.add('is-authenticated');
    setTimeout(() => {
      if (auth) {
        auth.hidden = true;
        auth.classList.remove('is-leaving');
      }
      for (const el of [sidebar, content]) {
        if (!el) continue;
        el.classList.add('is-entering');
        el.hidden = false;
      }
      afterTwoFrames(() => {
        for (const el of [sidebar, content]) if (el) el.classList.remove('is-entering');
      });
    }, TRANSITION_MS);
  }

  function showAuthScreen(animate = true) {
    const { body, auth, sidebar, content } = screens();
    if (body) body.classList.remove('is-checking');
    if (!animate) {
      if (sidebar) sidebar.hidden = true;
      if (content) content.hidden = true;
      if (auth) auth.hidden = false;
      if (body) body.classList.remove('is-authenticated');
      resetToHomeTab();
      return;
    }
    for (const el of [sidebar, content]) if (el) el.classList.add('is-leaving');
    if (body) body.classList.remove('is-authenticated');
    setTimeout(() => {
      for (const el of [sidebar, content]) {
        if (!el) continue;
        el.hidden = true;
        el.classList.remove('is-leaving');
      }
      resetToHomeTab();
      if (auth) {
        auth.classList.add('is-entering');
        auth.hidden = false;
        afterTwoFrames(() => auth.classList.remove('is-entering'));
      }
    }, TRANSITION_MS);
  }

  function triggerInputShake(field) {
    if (!field) return;
    field.classList.remove('is-error');
    void field.offsetWidth;  // a layout, so that the animation starts again
    field.classList.add('is-error');
  }

  function setAuthLoading(isLoading) {
    const button = document.getElementById('auth-submit-btn');
    if (!button) return;
    button.disabled = isLoading;
    button.classList.toggle('is-loading', isLoading);
    button.textContent = isLoading ? 'Входим...' : 'Войти';
  }

  async function signIn(loginField, passwordField, form) {
    const login = loginField.value.trim();
    const password = passwordField.value;
    if (!login || !password) {
      if (!login) triggerInputShake(loginField);
      if (!password) triggerInputShake(passwordField);
      showToast('Не удалось войти', 'Введи логин и пароль от аккаунта TELVAR.', 'error');
      return;
    }
    setAuthLoading(true);
    try {
      const answer = await apiRequest('/launcher/login', { method: 'POST', body: { login, password } });
      // An answer that is no object (JSON null, a number, a text) signs nobody in.
      if (!answer || typeof answer !== 'object') throw new Error('');
      const data = answer && typeof answer.data === 'object' && answer.data ? answer.data : {};
      const token = answer.token || answer.access_token || data.token;
      if (token) localStorage.setItem(AUTH_STORAGE_KEY, String(token));
      form.reset();
      const record = answer.user || data.user || answer;
      showMainLauncher(record, true);
    } catch (e) {
      triggerInputShake(passwordField);
      showToast('Не удалось войти', errorText(e) || 'Проверь логин и пароль и попробуй ещё раз.', 'error');
    } finally {
      setAuthLoading(false);
    }
  }

  async function signOut() {
    try {
      await apiRequest('/launcher/logout', { method: 'POST' });
    } catch (e) {
      // The token is dropped here all the same.
    }
    localStorage.removeItem(AUTH_STORAGE_KEY);
    resetPlayerLooks();
    showAuthScreen(true);
  }

  // After a sign-out the next player starts from the default avatar and skin, not the last one's.
  function resetPlayerLooks() {
    savedAvatarUrl = 'images/user.jpeg';
    for (const el of document.querySelectorAll('[data-user-avatar]')) {
      if (el.tagName === 'IMG') el.src = savedAvatarUrl;
      else el.style.backgroundImage = '';
    }
    savedSkinUrl = 'images/skins/steve.png';
    savedSkinModel = 'steve';
    selectModelChoice('steve');
    if (window.TelvarPreview) window.TelvarPreview.setCustom(null, 'steve');
  }

  async function verifyStoredSession() {
    if (!storedToken()) {
      showAuthScreen(false);
      return;
    }
    try {
      const answer = await apiRequest('/launcher/me');
      showMainLauncher(answer && (answer.user || answer.data || answer), false);
    } catch (e) {
      if (e && (e.status === 401 || e.status === 403)) {
        localStorage.removeItem(AUTH_STORAGE_KEY);
        showAuthScreen(false);
        return;
      }
      showMainLauncher(DEFAULT_USER, false);
      showToast('Нет связи с сервером', 'Показан автономный режим. Проверь подключение к интернету.', 'error');
    }
  }

  function setupSignIn() {
    const form = document.getElementById('auth-form');
    const loginField = document.getElementById('auth-login');
    const passwordField = document.getElementById('auth-password');
    if (!form || !loginField || !passwordField) return;
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      signIn(loginField, passwordField, form);
    });
    for (const field of [loginField, passwordField]) {
      field.addEventListener('input', () => field.classList.remove('is-error'));
    }
    const toggle = document.getElementById('toggle-password-btn');
    if (toggle) {
      toggle.addEventListener('click', () => {
        const shown = passwordField.type === 'text';
        passwordField.type = shown ? 'password' : 'text';
        toggle.textContent = shown ? 'Показать' : 'Скрыть';
      });
    }
    const logout = document.getElementById('btn-logout');
    if (logout) logout.addEventListener('click', () => signOut());
    verifyStoredSession();
  }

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
  let isGameLaunching = false;

  const byId = (id) => document.getElementById(id);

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

  function buildRamSteps(totalSystemGb) {
    if (totalSystemGb > 16) return [2, 4, 8, 12, 16];
    if (totalSystemGb === 16) return [2, 4, 8, 12, 14];
    const steps = [];
    for (let gb = 2; gb <= Math.max(2, totalSystemGb - 2); gb += 2) steps.push(gb);
    return steps;
  }

  function snapToNearestStep(rawGb) {
    let best = ramSteps[0];
    for (const step of ramSteps) if (Math.abs(step - rawGb) < Math.abs(best - rawGb)) best = step;
    return best;
  }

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

  function formatBytesToSize(bytes) {
    if (!bytes || bytes <= 0) return '0 МБ';
    const mib = bytes / 1048576;
    if (mib < 1024) return Math.round(mib) + ' МБ';
    return (mib / 1024).toFixed(2) + ' ГБ';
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

  // Folder names compare as the system does: letter case counts on Linux, not on Windows.
  function sameFolderName(a, b) {
    return hostSystem() === 'windows' ? a.toLowerCase() === b.toLowerCase() : a === b;
  }

  async function changeGameDirectoryWithMove(newPath) {
    const field = byId('game-path-input');
    if (!field || !newPath) return;
    const target = String(newPath).trim();
    const oldPath = field.value.trim();
    if (sameFolderName(oldPath, target)) return;
    if (isGameLaunching) {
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
      launcherAPI.openGameFolder(gamePathValue()).catch(() => showToast('Ошибка', 'Не удалось открыть папку игры.', 'error'));
    });
  }

  async function clearClientFiles() {
    if (isGameLaunching) {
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
    for (const [id, on] of [['toggle-autostart', true], ['toggle-updates', true], ['toggle-close-on-launch', false]]) {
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
    const switches = [['toggle-autostart', 'autostart'], ['toggle-updates', 'checkUpdates'], ['toggle-close-on-launch', 'closeOnLaunch']];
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
    const state = registered === undefined ? await queryAutostart() : registered;
    const autostart = byId('toggle-autostart');
    if (autostart && state !== null) autostart.checked = state;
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
    if (isGameLaunching) return;
    const nameElement = document.querySelector('[data-user-name]');
    const username = nameElement ? nameElement.textContent.trim() : '';
    const gameDir = gamePathValue();
    const memory = getSelectedRamGb();
    isGameLaunching = true;
    setPlayButtonState('Подготовка...', true);
    try {
      await launcherAPI.loginTelvar(username, currentUserUuid, storedToken() || '');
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
    isGameLaunching = false;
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

  // =============================================================================================
  // Profile: the 3D skin preview, skin and avatar uploads
  //   launcherAPI.fetchImageBase64 (fetch_image_base64);
  //   site: POST /launcher/skin, POST /launcher/avatar (apiRequest)
  // =============================================================================================

  let skinViewer = null;
  let customSkinUrl = null;
  let currentModelId = 'steve';
  let pendingSkinFile = null;
  let pendingSkinUrl = null;
  let pendingAvatarFile = null;
  let pendingAvatarUrl = null;

  const SKIN_FAILED = ['Не удалось загрузить скин', 'Выбери корректный PNG-скин (64×64 или 64×32).'];

  function presetOf(id) {
    return window.TELVAR_CONFIG.skins.find((s) => s.id === id) || null;
  }
  // Page model ids to the viewer's model types, and towards the site.
  function viewerModel(id) {
    const preset = presetOf(id);
    if (preset) return preset.model;
    return id === 'alex' ? 'slim' : 'default';
  }
  function siteModel(id) {
    return id === 'alex' ? 'slim' : 'default';
  }

  function skinStatus(text) {
    const el = document.querySelector('[data-skin-status]');
    if (el) el.textContent = text;
  }

  function selectedModel() {
    const radio = document.querySelector('[data-model-radio]:checked');
    return radio ? radio.value : 'steve';
  }

  function selectModelChoice(model) {
    for (const radio of document.querySelectorAll('[data-model-radio]')) radio.checked = radio.value === model;
  }

  function webglAvailable() {
    try {
      const c = document.createElement('canvas');
      return Boolean(c.getContext('webgl2') || c.getContext('webgl'));
    } catch (e) {
      return false;
    }
  }

  // Draws the custom skin, else the preset of the current model; true when it was drawn.
  async function renderSkin() {
    if (!skinViewer) return false;
    let url = customSkinUrl || (presetOf(currentModelId) || presetOf('steve')).url;
    try {
      // Skins from other addresses come through the back end as a data address of a picture.
      if (/^https?:\/\//i.test(url)) url = await launcherAPI.fetchImageBase64(url);
      await skinViewer.loadSkin(url, { model: viewerModel(currentModelId) });
      skinStatus('');
      return true;
    } catch (e) {
      skinStatus('');
      console.warn('the skin could not be drawn', e);
      showToast(SKIN_FAILED[0], SKIN_FAILED[1], 'error');
      return false;
    }
  }

  function setupSkinPreview() {
    const stage = document.querySelector('[data-skin-stage]');
    const canvas = document.querySelector('[data-skin-canvas]');
    if (!stage || !canvas) return;
    const webgl = Boolean(window.skinview3d) && webglAvailable();
    mark('telvar-webgl-probed');
    if (!webgl) {
      skinStatus('3D-предпросмотр недоступен в этом браузере');
      return;
    }
    try {
      skinViewer = new window.skinview3d.SkinViewer({
        canvas,
        width: Math.round(Math.max(200, stage.clientWidth)),
        height: Math.round(Math.max(300, stage.clientHeight)),
        zoom: 0.8,
      });
    } catch (e) {
      skinViewer = null;
      skinStatus('3D-предпросмотр недоступен: ошибка WebGL');
      return;
    }
    skinViewer.animation = new window.skinview3d.IdleAnimation();
    skinViewer.autoRotate = true;
    skinViewer.autoRotateSpeed = 0.6;
    skinViewer.controls.enableZoom = false;
    skinViewer.controls.enablePan = false;
    canvas.addEventListener('pointerdown', () => { skinViewer.autoRotate = false; }, { once: true });
    new ResizeObserver(() => {
      const w = Math.round(stage.clientWidth);
      const h = Math.round(stage.clientHeight);
      if (w > 0 && h > 0) skinViewer.setSize(w, h);
    }).observe(stage);
    // The viewer draws its frames only while the stage is on screen: behind another tab it would
    // keep the software renderer busy for nothing.
    skinViewer.renderPaused = true;
    new IntersectionObserver((entries) => {
      skinViewer.renderPaused = !entries[entries.length - 1].isIntersecting;
    }).observe(stage);
    currentModelId = selectedModel();
    skinStatus('Загрузка модели…');
    renderSkin();
    for (const radio of document.querySelectorAll('[data-model-radio]')) {
      radio.addEventListener('change', () => {
        currentModelId = radio.value;
        renderSkin();
      });
    }
    window.TelvarPreview = {
      setCustom(url, modelId) {
        customSkinUrl = url;
        if (modelId) currentModelId = modelId;
        return renderSkin();
      },
      get drawing() {
        return !skinViewer.renderPaused;
      },
      resize() {
        const w = Math.round(stage.clientWidth);
        const h = Math.round(stage.clientHeight);
        if (w > 0 && h > 0) skinViewer.setSize(w, h);
      },
    };
  }

  // A picture of 64 x 64 or 64 x 32 (or a multiple of 64 wide, square or twice as wide as high).
  function isValidMinecraftSkinDimensions(url) {
    return new Promise((resolve) => {
      const img = new Image();
      img.onload = () => {
        const w = img.naturalWidth;
        const h = img.naturalHeight;
        resolve(w >= 64 && w % 64 === 0 && (h === w || w === 2 * h));
      };
      img.onerror = () => resolve(false);
      img.src = url;
    });
  }

  function showSkinConfirm(shown) {
    const change = byId('btn-change-skin');
    const pair = byId('skin-confirm-actions');
    if (change) change.hidden = shown;
    if (pair) pair.hidden = !shown;
  }

  async function chooseSkin(input) {
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    if (!(file.type === 'image/png' || /\.png$/i.test(file.name))) {
      showToast('Не удалось загрузить скин', 'Скин должен быть в формате PNG.', 'error');
      return;
    }
    const url = URL.createObjectURL(file);
    if (!(await isValidMinecraftSkinDimensions(url))) {
      URL.revokeObjectURL(url);
      showToast('Неверный формат скина', 'Выбери развёртку скина размером 64×64 или 64×32 пикселя.', 'error');
      return;
    }
    if (!window.TelvarPreview) {
      URL.revokeObjectURL(url);
      return;
    }
    if (!(await window.TelvarPreview.setCustom(url, selectedModel()))) {
      URL.revokeObjectURL(url);
      window.TelvarPreview.setCustom(savedSkinUrl, savedSkinModel);
      return;
    }
    if (pendingSkinUrl) URL.revokeObjectURL(pendingSkinUrl);
    pendingSkinFile = file;
    pendingSkinUrl = url;
    showSkinConfirm(true);
  }

  // An address from an upload answer, resolved like the player's own; unusable ones are ignored.
  function uploadedUrl(value) {
    const url = resolveMediaUrl(value);
    return url && isSafeImageUrl(url) ? url : null;
  }

  async function saveSkin() {
    if (!pendingSkinFile) return;
    const model = selectedModel();
    const buttons = [byId('btn-save-skin'), byId('btn-cancel-skin')].filter(Boolean);
    for (const b of buttons) b.disabled = true;
    try {
      const form = new FormData();
      form.append('skin', pendingSkinFile);
      form.append('model', siteModel(model));
      const answer = await apiRequest('/launcher/skin', { method: 'POST', body: form });
      savedSkinUrl = uploadedUrl(answer && answer.skinUrl) || pendingSkinUrl;
      savedSkinModel = model;
      if (window.TelvarPreview) window.TelvarPreview.setCustom(savedSkinUrl, savedSkinModel);
      pendingSkinFile = null;
      pendingSkinUrl = null;
      showSkinConfirm(false);
      showToast('Скин обновлён', 'Новый скин и модель успешно сохранены.', 'success');
    } catch (e) {
      showToast('Не удалось сохранить скин', errorText(e), 'error');
    } finally {
      for (const b of buttons) b.disabled = false;
    }
  }

  function resetPendingSkin() {
    showSkinConfirm(false);
    if (pendingSkinUrl) URL.revokeObjectURL(pendingSkinUrl);
    pendingSkinFile = null;
    pendingSkinUrl = null;
    selectModelChoice(savedSkinModel);
    if (window.TelvarPreview) window.TelvarPreview.setCustom(savedSkinUrl, savedSkinModel);
  }

  function showAvatarDisc(url) {
    const disc = byId('profile-avatar-btn');
    if (disc) disc.style.backgroundImage = cssUrl(url);
  }

  function chooseAvatar(input) {
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    if (!String(file.type).startsWith('image/')) {
      showToast('Не удалось загрузить аватар', 'Выбери изображение в формате PNG, JPG или WebP.', 'error');
      return;
    }
    if (pendingAvatarUrl) URL.revokeObjectURL(pendingAvatarUrl);
    pendingAvatarFile = file;
    pendingAvatarUrl = URL.createObjectURL(file);
    showAvatarDisc(pendingAvatarUrl);
    const pair = byId('avatar-actions');
    if (pair) pair.hidden = false;
  }

  async function saveAvatar() {
    if (!pendingAvatarFile || !pendingAvatarUrl) return;
    const buttons = [byId('btn-save-avatar'), byId('btn-cancel-avatar')].filter(Boolean);
    for (const b of buttons) b.disabled = true;
    try {
      const form = new FormData();
      form.append('avatar', pendingAvatarFile);
      const answer = await apiRequest('/launcher/avatar', { method: 'POST', body: form });
      savedAvatarUrl = uploadedUrl(answer && answer.avatarUrl) || pendingAvatarUrl;
      showAvatar(savedAvatarUrl);
      pendingAvatarFile = null;
      pendingAvatarUrl = null;
      const pair = byId('avatar-actions');
      if (pair) pair.hidden = true;
      showToast('Аватар обновлён', 'Новое фото профиля сохранено.', 'success');
    } catch (e) {
      showToast('Не удалось сохранить аватар', errorText(e), 'error');
    } finally {
      for (const b of buttons) b.disabled = false;
    }
  }

  function resetPendingAvatar() {
    if (!pendingAvatarUrl) return;
    URL.revokeObjectURL(pendingAvatarUrl);
    pendingAvatarFile = null;
    pendingAvatarUrl = null;
    showAvatarDisc(savedAvatarUrl || 'images/user.jpeg');
    const pair = byId('avatar-actions');
    if (pair) pair.hidden = true;
  }

  function setupProfileControls() {
    const skinInput = byId('skin-file-input');
    const change = byId('btn-change-skin');
    if (skinInput && change) {
      change.addEventListener('click', () => skinInput.click());
      skinInput.addEventListener('change', () => chooseSkin(skinInput));
      if (byId('btn-save-skin')) byId('btn-save-skin').addEventListener('click', () => saveSkin());
      if (byId('btn-cancel-skin')) byId('btn-cancel-skin').addEventListener('click', () => resetPendingSkin());
    }
    const avatarInput = byId('avatar-file-input');
    const disc = byId('profile-avatar-btn');
    if (avatarInput && disc) {
      disc.addEventListener('click', () => avatarInput.click());
      avatarInput.addEventListener('change', () => chooseAvatar(avatarInput));
      if (byId('btn-save-avatar')) byId('btn-save-avatar').addEventListener('click', () => saveAvatar());
      if (byId('btn-cancel-avatar')) byId('btn-cancel-avatar').addEventListener('click', () => resetPendingAvatar());
    }
  }

  // =============================================================================================
  // News and the online count
  //   site: GET /launcher/news (apiRequest)
  // =============================================================================================

  function newsItem(entry) {
    const picture = resolveMediaUrl(entry.imageUrl);
    const post = resolveMediaUrl(entry.url);
    const link = document.createElement('a');
    link.className = 'news-item';
    link.href = post && isSafeHttpUrl(post) ? post : SITE_ROOT;
    const img = document.createElement('img');
    img.className = 'news-item__img';
    img.alt = '';
    img.onerror = () => {
      img.onerror = null;
      img.src = 'images/hero.jpg';
    };
    img.src = picture && isSafeHttpUrl(picture) ? picture : 'images/hero.jpg';
    const body = document.createElement('div');
    body.className = 'news-item__body';
    const title = document.createElement('p');
    title.className = 'news-item__title';
    title.textContent = entry.title ? String(entry.title) : 'Новость TELVAR';
    const date = document.createElement('p');
    date.className = 'news-item__date';
    date.textContent = entry.date ? String(entry.date) : '—';
    const more = document.createElement('p');
    more.className = 'news-item__more';
    more.textContent = 'Подробнее →';
    body.append(title, date, more);
    link.append(img, body);
    return link;
  }

  async function loadNewsAndOnline() {
    const list = byId('news-list');
    const allLink = byId('all-news-link');
    const stateText = byId('server-state-text');
    const online = byId('online-count');
    const total = byId('total-count');
    if (!list || !allLink || !stateText || !online) return;
    try {
      const answer = await apiRequest('/launcher/news');
      if (answer && answer.server && typeof answer.server === 'object') {
        const server = answer.server;
        const isOnline = Boolean(server.isOnline);
        stateText.textContent = isOnline ? '● Онлайн' : '● Оффлайн';
        stateText.classList.toggle('server-status__text--online', isOnline);
        stateText.classList.toggle('server-status__text--offline', !isOnline);
        online.textContent = String(Number(server.online) || 0);
        // The second figure: the community's registered players, when the site names them.
        if (total && server.total !== undefined && server.total !== null && Number.isFinite(Number(server.total))) {
          total.textContent = String(Number(server.total));
        }
      }
      if (answer && Array.isArray(answer.news) && answer.news.length > 0) {
        for (const old of list.querySelectorAll('.news-item')) old.remove();
        for (const entry of answer.news.slice(0, 3)) {
          if (entry && typeof entry === 'object') list.insertBefore(newsItem(entry), allLink);
        }
      }
    } catch (e) {
      console.warn('the news could not be loaded', e);
    }
  }

  // =============================================================================================
  // External links and the update check
  //   launcherAPI.openExternalUrl (open_external_url)
  // =============================================================================================

  function setupExternalLinks() {
    document.addEventListener('click', (e) => {
      const link = e.target instanceof Element ? e.target.closest('a') : null;
      if (!link) return;
      const written = link.dataset.externalUrl || link.getAttribute('href') || '';
      if (!/^https?:\/\//i.test(written)) return;
      e.preventDefault();
      const url = link.dataset.externalUrl ? written : link.href;
      launcherAPI.openExternalUrl(url).catch((err) => console.warn('could not open link', err));
    });
  }

  // The update check: 5 s after start and every 15 minutes while its switch is on.
  //   launcherAPI.installLauncherUpdate (install_launcher_update); GET CLIENT_CONFIG.updateCheckUrl
  let updateCheckTimer = null;
  let updateNotified = false;
  // A newer version found while a launch or its game runs: offered once the launch is over.
  let heldUpdate = null;

  function isNewerVersion(remote, local) {
    const parts = (v) => String(v).replace(/^[vV]/, '').split('.').map((p) => {
      const m = p.match(/^\d+/);
      return m ? Number(m[0]) : 0;
    });
    const a = parts(remote);
    const b = parts(local);
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      const x = a[i] || 0;
      const y = b[i] || 0;
      if (x !== y) return x > y;
    }
    return false;
  }

  function updatesOn() {
    const toggle = byId('toggle-updates');
    return toggle ? toggle.checked : loadSettings().checkUpdates === true;
  }

  async function checkLauncherUpdates(silent = true) {
    if (!updatesOn()) return;
    try {
      const response = await fetch(CLIENT_CONFIG.updateCheckUrl, { cache: 'no-store' });
      if (!response.ok) return;
      const data = await response.json();
      const version = data && (data.version || data.launcherVersion);
      const url = data && (data.url || data.downloadUrl);
      if (version && url && isNewerVersion(version, CLIENT_CONFIG.launcherVersion)) {
        const update = { version: String(version), url: String(url), sha256: data.sha256 ? String(data.sha256) : null };
        if (isGameLaunching) heldUpdate = update;
        else await installUpdate(update);
        return;
      }
      if (!silent) showToast('Обновлений нет', 'У тебя установлена актуальная версия лаунчера.', 'success');
    } catch (e) {
      // A check the player did not ask for fails quietly; the next one tries again.
      if (silent) console.warn('the update check failed:', errorText(e));
      else showToast('Ошибка обновления', errorText(e), 'error');
    }
  }

  // Offers one update: announced, then downloaded and started by the back end, which ends the
  // launcher. A failure is shown, also after a check of its own accord: the offer was announced.
  async function installUpdate(update) {
    if (updateNotified) return;
    updateNotified = true;
    showToast('Обновление до версии ' + update.version, 'Скачиваем и запускаем установщик новой версии...', 'success', 10000);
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

  // =============================================================================================
  // Start: one handler, each step skipping itself when its elements are missing
  // =============================================================================================

  // Marks on the page's performance timeline (read by the window benchmark).
  function mark(name) {
    if (window.performance && performance.mark) performance.mark(name);
  }

  function start() {
    mark('telvar-start');
    setupSiteLinks();                  // 1. site client settings
    setupSkinPreview();                // 2. the 3D skin preview (defines TelvarPreview)
    mark('telvar-preview');
    setupProfileControls();            // 3. skin and avatar controls
    setupTabs();                       // 4. tab switching and the user badge
    setupConfirmModal('btn-clear-files', 'modal-clear-files', 'confirm-clear-files', () => clearClientFiles());
    setupConfirmModal('btn-reset-settings', 'modal-reset-settings', 'confirm-reset-settings', () => resetSettings());
    setupRamSlider();                  // 6. memory slider
    setupGameFolder();                 // 7. game folder controls
    applySavedSettings();              // 8. stored page settings
    loadNewsAndOnline();               // 9. news and online count
    setupSignIn();                     // 10. sign-in screen and the stored sign-in
    // 11. toasts: showToast is ready
    setupTitleBar();                   // 12. title bar, system memory, open folder, disk usage
    requestSystemMemory();
    setupOpenFolder();
    refreshDiskUsage();
    setupPlay();                       // 13. Play button and its two listeners
    setupExternalLinks();              // 14. external links
    reconcileAutostart();              // 15. autostart and the update schedule
    setupAutoUpdateSchedule();
    document.body.dataset.ready = 'true';
    mark('telvar-ready');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
