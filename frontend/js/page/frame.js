// The frame around the screens: navigation between them, confirmation dialogs, the title bar.

// =============================================================================================
// Navigation
// =============================================================================================

function navButtons() {
  return Array.from(document.querySelectorAll('.nav__btn'));
}

function setPageTitle(text) {
  const title = byId('page-title');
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
  const badge = byId('user-badge');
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
  const trigger = byId(triggerBtnId);
  const modal = byId(modalId);
  if (!trigger || !modal) return;
  trigger.addEventListener('click', () => {
    if (!modal.open) modal.showModal();
  });
  for (const b of modal.querySelectorAll('[data-dialog-close]')) b.addEventListener('click', () => modal.close());
  // A press on the dialog element itself lands on the backdrop: outside its body.
  modal.addEventListener('click', (e) => {
    if (e.target === modal) modal.close();
  });
  const confirm = byId(confirmBtnId);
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
  const minimize = byId('btn-minimize');
  const maximize = byId('btn-maximize');
  const close = byId('btn-close');
  if (!minimize || !maximize || !close) return;
  const ignore = () => {};
  minimize.addEventListener('click', () => electronAPI.minimize().catch(ignore));
  maximize.addEventListener('click', () => electronAPI.maximize().catch(ignore));
  close.addEventListener('click', () => launcherAPI.hideToTray().catch(ignore));
  // The bar and its title carry data-drag-region in the markup: the shell itself moves the
  // frameless window from there and toggles it maximised on a double press.
}
