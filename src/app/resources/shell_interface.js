// The shell's script interface, injected at document creation into the top frame. It defines
// window.__SHELL__ only for a page of the application's own origin; everything else gets nothing.
// Runs after the web channel's own client script, which defines QWebChannel in this scope.
(function () {
  'use strict';
  const APP_ORIGIN = '@APP_ORIGIN@';
  const WINDOW_LABEL = '@WINDOW_LABEL@';
  if (window.top !== window || window.location.origin !== APP_ORIGIN) return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;

  let nextId = 1;
  const pending = new Map(); // call id -> {resolve, reject}
  const listeners = new Map(); // listener id -> {event, handler}

  const ready = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const shell = channel.objects.shell;
      shell.answered.connect((id, ok, value) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let parsed;
        try {
          parsed = JSON.parse(value);
        } catch (e) {
          parsed = value;
        }
        if (ok) call.resolve(parsed);
        else call.reject(parsed);
      });
      shell.event.connect((name, payload) => {
        let parsed;
        try {
          parsed = JSON.parse(payload);
        } catch (e) {
          parsed = null;
        }
        for (const [id, l] of Array.from(listeners)) {
          if (l.event !== name || !listeners.has(id)) continue;
          try {
            l.handler({ event: name, id: id, payload: parsed });
          } catch (e) {
            console.error(e);
          }
        }
      });
      resolve(shell);
    });
  });

  function send(method, name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return ready.then(
      (shell) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          shell[method](id, String(name), text === undefined ? '{}' : text);
        }),
    );
  }

  const operate = (op, args) => send('operate', op, args);

  function invoke(command, args) {
    return send('invoke', command, args);
  }

  function listen(event, handler) {
    return operate('event.listen', { event: String(event) }).then(() => {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return function unlisten() {
        if (!listeners.delete(id)) return;
        operate('event.unlisten', { event: String(event) }).catch(() => {});
      };
    });
  }

  // Granted operations and a few that are not: the shell refuses those.
  const windowMethods = {
    minimize: 'minimize',
    maximize: 'maximize',
    unmaximize: 'unmaximize',
    toggleMaximize: 'toggle_maximize',
    close: 'close',
    hide: 'hide',
    show: 'show',
    setFocus: 'set_focus',
    startDragging: 'start_dragging',
    isMaximized: 'is_maximized',
    isMinimized: 'is_minimized',
    isFullscreen: 'is_fullscreen',
    isFocused: 'is_focused',
    isDecorated: 'is_decorated',
    isResizable: 'is_resizable',
    isMaximizable: 'is_maximizable',
    isMinimizable: 'is_minimizable',
    isClosable: 'is_closable',
    isVisible: 'is_visible',
    isEnabled: 'is_enabled',
    isAlwaysOnTop: 'is_always_on_top',
    title: 'title',
    scaleFactor: 'scale_factor',
    innerPosition: 'inner_position',
    outerPosition: 'outer_position',
    innerSize: 'inner_size',
    outerSize: 'outer_size',
    theme: 'theme',
    currentMonitor: 'current_monitor',
    primaryMonitor: 'primary_monitor',
    availableMonitors: 'available_monitors',
    cursorPosition: 'cursor_position',
    setSize: 'set_size',
    setPosition: 'set_position',
    setTitle: 'set_title',
    setResizable: 'set_resizable',
    setFullscreen: 'set_fullscreen',
    setAlwaysOnTop: 'set_always_on_top',
    center: 'center',
    startResizeDragging: 'start_resize_dragging',
  };

  function makeWindow(label) {
    const w = { label };
    for (const [method, op] of Object.entries(windowMethods)) {
      w[method] = (...args) => operate('window.' + op, { label, args });
    }
    return Object.freeze(w);
  }

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
    window: Object.freeze({
      getCurrentWindow: () => makeWindow(WINDOW_LABEL),
      getAllWindows: () => operate('window.get_all_windows', {}).then((labels) => labels.map(makeWindow)),
    }),
  });
  Object.defineProperty(window, '__SHELL__', { value: api, writable: false, enumerable: false, configurable: false });

  // Drag regions: a press of the left button on an element marked with data-drag-region (the
  // element itself, not what lies inside it) moves the window once the pointer has gone a few
  // pixels with the button held; a double press toggles it between maximised and normal. The move
  // waits for the pointer because a window manager's move takes every press until it ends, the
  // second press of a double press too. Refusals (no window manager) are ignored.
  const DRAG_START_DISTANCE = 4; // pixels in either direction
  const thisWindow = makeWindow(WINDOW_LABEL);
  const ignore = () => {};
  let pressedAt = null; // {x, y} on the screen while a press on a drag region may become a move
  document.addEventListener('mousedown', (e) => {
    pressedAt = null;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    if (e.detail === 2) thisWindow.toggleMaximize().catch(ignore);
    else pressedAt = { x: e.screenX, y: e.screenY };
  });
  document.addEventListener('mousemove', (e) => {
    if (!pressedAt) return;
    if (!(e.buttons & 1)) {
      pressedAt = null;
      return;
    }
    if (Math.max(Math.abs(e.screenX - pressedAt.x), Math.abs(e.screenY - pressedAt.y)) < DRAG_START_DISTANCE) return;
    pressedAt = null;
    thisWindow.startDragging().catch(ignore);
  });
  document.addEventListener('mouseup', (e) => {
    if (e.button === 0) pressedAt = null;
  });
})();
