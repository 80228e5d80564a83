// Until the full page is built: shows the product name and the game folder, both read through
// the shell's script interface, and wires the title bar's buttons.
(function () {
  'use strict';

  function shell() { return window.__SHELL__; }
  function show(id, text) { document.getElementById(id).textContent = text; }

  async function start() {
    const s = shell();
    if (!s) {
      show('status', 'Нет связи с приложением');
      return;
    }
    const win = s.window.getCurrentWindow();
    try {
      show('product', await win.title());
      const settings = await s.core.invoke('get_settings', {});
      show('game-dir', settings.gameDir ? settings.gameDir : '');
      document.body.dataset.ready = 'true';
    } catch (e) {
      show('status', String(e));
    }

    document.getElementById('minimize').addEventListener('click', () => win.minimize());
    document.getElementById('maximize').addEventListener('click', async () => {
      if (await win.isMaximized()) await win.unmaximize(); else await win.maximize();
    });
    document.getElementById('close').addEventListener('click', () => s.core.invoke('hide_to_tray', {}));
    const bar = document.getElementById('title-bar');
    bar.addEventListener('mousedown', (e) => {
      if (e.button === 0 && (e.target === bar || e.target.classList.contains('title'))) win.startDragging().catch(() => {});
    });
    bar.addEventListener('dblclick', (e) => {
      if (e.target.tagName !== 'BUTTON') win.toggleMaximize().catch(() => {});
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
