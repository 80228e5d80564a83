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

  // The community site's address is one setting of the program: the shell serves it with the page
  // (the same value its content security policy admits).
  function readSiteRoot() {
    const meta = document.querySelector('meta[name="telvar-site"]');
    return meta ? meta.content.replace(/\/+$/, '') : '';
  }
  const SITE_ROOT = readSiteRoot();
  // The two sidebar links lead to the site's own pages for them.
  const SUPPORT_URL = SITE_ROOT + '/support';
  const DISCORD_URL = SITE_ROOT + '/discord';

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

    // The drag region: the bar and its title, not its buttons. The shell moves the frameless
    // window while the button is held; a double press toggles maximised and normal.
    const bar = document.querySelector('.titlebar');
    if (!bar) return;
    const inRegion = (target) => target instanceof Element && target.hasAttribute('data-drag-region');
    const currentWindow = () => window.__SHELL__ && window.__SHELL__.window && window.__SHELL__.window.getCurrentWindow();
    bar.addEventListener('mousedown', (e) => {
      const w = currentWindow();
      if (e.button === 0 && e.detail === 1 && inRegion(e.target) && w) w.startDragging().catch(ignore);
    });
    bar.addEventListener('dblclick', (e) => {
      if (inRegion(e.target)) electronAPI.maximize().catch(ignore);
    });
  }

  // =============================================================================================
  // Screens: the sign-in screen and the main screen
  // =============================================================================================

  function showMainLauncher() {
    const body = document.getElementById('launcher-body');
    const auth = document.getElementById('auth-screen');
    const sidebar = document.getElementById('sidebar');
    const content = document.getElementById('content');
    resetToHomeTab();
    if (auth) auth.hidden = true;
    if (sidebar) sidebar.hidden = false;
    if (content) content.hidden = false;
    if (body) {
      body.classList.remove('is-checking');
      body.classList.add('is-authenticated');
    }
  }

  // =============================================================================================
  // Settings screen
  //   launcherAPI.getClientDiskUsage (get_client_disk_usage)
  // =============================================================================================

  function refreshDiskUsage() {}

  // =============================================================================================
  // Profile
  // =============================================================================================

  function resetPendingAvatar() {}
  function resetPendingSkin() {}

  // =============================================================================================
  // External links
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

  // =============================================================================================
  // Start: one handler, each step skipping itself when its elements are missing
  // =============================================================================================

  function start() {
    setupSiteLinks();                  // 1. site client settings
    // 2-3. skin preview and the skin and avatar controls
    setupTabs();                       // 4. tab switching and the user badge
    setupConfirmModal('btn-clear-files', 'modal-clear-files', 'confirm-clear-files', () => {});
    setupConfirmModal('btn-reset-settings', 'modal-reset-settings', 'confirm-reset-settings', () => {});
    // 6-9. memory slider, folder controls, stored settings, news
    showMainLauncher();                // 10. sign-in screen and the stored sign-in
    // 11. toasts: showToast is ready
    setupTitleBar();                   // 12. title bar buttons
    // 13. Play button
    setupExternalLinks();              // 14. external links
    // 15. autostart and update schedule
    document.body.dataset.ready = 'true';
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
