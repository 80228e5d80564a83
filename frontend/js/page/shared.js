// =============================================================================================
// Shared layer: the program's values, the one element lookup, the state that crosses screens,
// the site's web API, links, toasts
// =============================================================================================

// Values of the program that the shell serves with the page: the community site's address (the
// same value its content security policy admits), the default game folder (the back end's), the
// system the back end runs on and the launcher's own version.
function programValue(name) {
  const meta = document.querySelector('meta[name="' + name + '"]');
  return meta ? meta.content : null;
}
const SITE_ROOT = (programValue('telvar-site') || '').replace(/\/+$/, '');
const API_BASE_URL = SITE_ROOT + '/api';
const AUTH_STORAGE_KEY = 'kosbus_morf_mhtrz';
const CLIENT_CONFIG = {
  // The build's version; none when the page is served without it (then no update is offered).
  launcherVersion: programValue('telvar-version'),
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

// The one element lookup of the page.
const byId = (id) => document.getElementById(id);

// Marks on the page's performance timeline (read by the window benchmark).
function mark(name) {
  if (window.performance && performance.mark) performance.mark(name);
}

// What more than one screen reads or writes; every other value stays with its screen.
const state = {
  // A launch is under way or its game runs: Play sets it; moving or clearing the game files and
  // the update offer wait for it to end.
  launching: false,
  // The signed-in player's game UUID: Sign-in sets it, Play hands it to the back end.
  userUuid: null,
  // The player's avatar and skin as last saved: Sign-in sets them from the site's record (and
  // resets them on sign-out), Profile shows them and replaces them with uploads.
  savedAvatarUrl: 'images/user.jpeg',
  savedSkinUrl: 'images/skins/steve.png',
  savedSkinModel: 'steve',
};

// Links marked with data-site-link get their address on the site.
function setupSiteLinks() {
  for (const a of document.querySelectorAll('a[data-site-link]')) {
    const path = a.getAttribute('data-site-link');
    a.href = SITE_ROOT + (path === '/' ? '' : path);
  }
  const support = byId('link-support');
  const discord = byId('link-discord');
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
    const message =
      data && typeof data.message === 'string' && data.message !== '' ? data.message : 'Ошибка соединения с сервером';
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return data;
}

// An address the site gave, on the site unless it is absolute.
const resolveMediaUrl = (url) => mediaUrl(SITE_ROOT, url);

// Addresses of http(s) links open in the system's browser, not in the page.
//   launcherAPI.openExternalUrl (open_external_url)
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
  const container = byId('toast-container');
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
