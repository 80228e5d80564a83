// =============================================================================================
// Start: one handler, each step skipping itself when its elements are missing
// =============================================================================================

function start() {
  mark('telvar-start');
  setupSiteLinks(); // 1. site client settings
  setupSkinPreview(); // 2. the 3D skin preview (defines TelvarPreview)
  mark('telvar-preview');
  setupProfileControls(); // 3. skin and avatar controls
  setupTabs(); // 4. tab switching and the user badge
  setupConfirmModal('btn-clear-files', 'modal-clear-files', 'confirm-clear-files', () => clearClientFiles());
  setupConfirmModal('btn-reset-settings', 'modal-reset-settings', 'confirm-reset-settings', () => resetSettings());
  setupRamSlider(); // 6. memory slider
  setupGameFolder(); // 7. game folder controls
  applySavedSettings(); // 8. stored page settings
  loadNewsAndOnline(); // 9. news and online count
  setupSignIn(); // 10. sign-in screen and the stored sign-in
  // 11. toasts: showToast is ready
  setupTitleBar(); // 12. title bar, system memory, open folder, disk usage
  requestSystemMemory();
  setupOpenFolder();
  refreshDiskUsage();
  setupPlay(); // 13. Play button and its two listeners
  setupExternalLinks(); // 14. external links
  reconcileAutostart(); // 15. autostart and the update schedule
  setupAutoUpdateSchedule();
  document.body.dataset.ready = 'true';
  mark('telvar-ready');
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
