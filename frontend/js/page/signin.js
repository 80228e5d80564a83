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
  const record =
    raw.user && typeof raw.user === 'object' ? raw.user : raw.data && typeof raw.data === 'object' ? raw.data : raw;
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
  state.userUuid = uuid === null ? null : String(uuid);

  setAll('[data-user-name]', name);
  setAll('[data-user-status]', status);
  setAll('[data-user-role]', role);
  setAll('[data-user-hours]', typeof hours === 'number' ? hours + ' ч' : String(hours));
  setAll('[data-user-reg-date]', formatRegDate(regDate));

  if (avatar !== null) {
    // The offline profile's own pictures are page paths; the site's go through resolveMediaUrl.
    const url = record === DEFAULT_USER ? avatar : resolveMediaUrl(avatar);
    if (isSafeImageUrl(url)) {
      state.savedAvatarUrl = url;
      showAvatar(url);
    }
  }
  if (skin !== null && window.TelvarPreview) {
    const url = record === DEFAULT_USER ? skin : resolveMediaUrl(skin);
    if (isSafeImageUrl(url)) {
      const model = skinModel === 'slim' || skinModel === 'alex' ? 'alex' : 'steve';
      state.savedSkinUrl = url;
      state.savedSkinModel = model;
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
    body: byId('launcher-body'),
    auth: byId('auth-screen'),
    sidebar: byId('sidebar'),
    content: byId('content'),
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

// The password field in plain text or hidden, and its button saying which way it switches.
function showPassword(shown) {
  const field = byId('auth-password');
  const toggle = byId('toggle-password-btn');
  if (field) field.type = shown ? 'text' : 'password';
  if (toggle) toggle.textContent = shown ? 'Скрыть' : 'Показать';
}

function showAuthScreen(animate = true) {
  const { body, auth, sidebar, content } = screens();
  if (body) body.classList.remove('is-checking');
  // The form comes back with the next password hidden, whatever the last player chose.
  showPassword(false);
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
  void field.offsetWidth; // a layout, so that the animation starts again
  field.classList.add('is-error');
}

function setAuthLoading(isLoading) {
  const button = byId('auth-submit-btn');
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
  state.savedAvatarUrl = 'images/user.jpeg';
  for (const el of document.querySelectorAll('[data-user-avatar]')) {
    if (el.tagName === 'IMG') el.src = state.savedAvatarUrl;
    else el.style.backgroundImage = '';
  }
  state.savedSkinUrl = 'images/skins/steve.png';
  state.savedSkinModel = 'steve';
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
  const form = byId('auth-form');
  const loginField = byId('auth-login');
  const passwordField = byId('auth-password');
  if (!form || !loginField || !passwordField) return;
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    signIn(loginField, passwordField, form);
  });
  for (const field of [loginField, passwordField]) {
    field.addEventListener('input', () => field.classList.remove('is-error'));
  }
  const toggle = byId('toggle-password-btn');
  if (toggle) toggle.addEventListener('click', () => showPassword(passwordField.type !== 'text'));
  const logout = byId('btn-logout');
  if (logout) logout.addEventListener('click', () => signOut());
  verifyStoredSession();
}
