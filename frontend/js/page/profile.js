// =============================================================================================
// Profile: the 3D skin preview, skin and avatar uploads
//   launcherAPI.fetchImageBase64 (fetch_image_base64);
//   site: POST /launcher/skin, POST /launcher/avatar (apiRequest)
// =============================================================================================

// The skin presets, defined before the document is ready; the preview draws them.
window.TELVAR_CONFIG = {
  skins: [
    { id: 'steve', name: 'Стив', model: 'default', url: 'images/skins/steve.png' },
    { id: 'alex', name: 'Алекс', model: 'slim', url: 'images/skins/alex.png' },
  ],
};

let skinViewer = null;
let skinViewerFailed = false;
let skinStageShown = false;
let customSkinUrl = null;
let currentModelId = 'steve';
// A file the player chose and sees in place (by its object address), not yet sent to the site.
const pendingSkin = { file: null, url: null };
const pendingAvatar = { file: null, url: null };

const SKIN_FAILED = ['Не удалось загрузить скин', 'Выбери корректный PNG-скин (64×64 или 64×32).'];

function presetOf(id) {
  return window.TELVAR_CONFIG.skins.find((s) => s.id === id) || null;
}
// Page model ids to the viewer's model types.
function viewerModel(id) {
  const preset = presetOf(id);
  return preset ? preset.model : siteModel(id);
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

// The probe's own context is given back at once: each context holds the OpenGL driver's state
// (under a software OpenGL some megabytes in the launcher's process) until it is collected.
function webglAvailable() {
  try {
    const c = document.createElement('canvas');
    const gl = c.getContext('webgl2') || c.getContext('webgl');
    const lose = gl && gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return Boolean(gl);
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

// The viewer is made once the player is signed in: for the skin of their record or, without one,
// when the screen of its stage first shows. At the sign-in screen its WebGL context and scene
// would hold memory for a panel nobody can open (under a software OpenGL some megabytes in the
// launcher's own process). False when there is none and none can be made.
function makeSkinViewer(stage, canvas) {
  if (skinViewer || skinViewerFailed) return Boolean(skinViewer);
  try {
    skinViewer = new window.skinview3d.SkinViewer({
      canvas,
      width: Math.round(Math.max(200, stage.clientWidth)),
      height: Math.round(Math.max(300, stage.clientHeight)),
      zoom: 0.8,
    });
  } catch (e) {
    skinViewer = null;
    skinViewerFailed = true;
    skinStatus('3D-предпросмотр недоступен: ошибка WebGL');
    return false;
  }
  skinViewer.animation = new window.skinview3d.IdleAnimation();
  skinViewer.autoRotate = true;
  skinViewer.autoRotateSpeed = 0.6;
  skinViewer.controls.enableZoom = false;
  skinViewer.controls.enablePan = false;
  canvas.addEventListener(
    'pointerdown',
    () => {
      skinViewer.autoRotate = false;
    },
    { once: true },
  );
  new ResizeObserver(() => {
    const w = Math.round(stage.clientWidth);
    const h = Math.round(stage.clientHeight);
    if (w > 0 && h > 0) skinViewer.setSize(w, h);
  }).observe(stage);
  skinViewer.renderPaused = !skinStageShown;
  return true;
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
  // The main screen on show: the player is signed in.
  const signedIn = new IntersectionObserver((entries) => {
    if (!entries[entries.length - 1].isIntersecting) return;
    signedIn.disconnect();
    if (!skinViewer && makeSkinViewer(stage, canvas)) renderSkin();
  });
  signedIn.observe(stage.closest('main') || stage);
  // The viewer draws its frames only while the stage is on screen: behind another tab it would
  // keep the software renderer busy for nothing.
  new IntersectionObserver((entries) => {
    skinStageShown = entries[entries.length - 1].isIntersecting;
    if (skinViewer) skinViewer.renderPaused = !skinStageShown;
  }).observe(stage);
  currentModelId = selectedModel();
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
      makeSkinViewer(stage, canvas);
      return renderSkin();
    },
    get drawing() {
      return Boolean(skinViewer) && !skinViewer.renderPaused;
    },
    resize() {
      const w = Math.round(stage.clientWidth);
      const h = Math.round(stage.clientHeight);
      if (skinViewer && w > 0 && h > 0) skinViewer.setSize(w, h);
    },
  };
}

// Whether the picture at `url` has a skin's size (isSkinSize).
function isValidMinecraftSkinDimensions(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(isSkinSize(img.naturalWidth, img.naturalHeight));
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
    window.TelvarPreview.setCustom(state.savedSkinUrl, state.savedSkinModel);
    return;
  }
  holdPending(pendingSkin, file, url);
  showSkinConfirm(true);
}

// An address from an upload answer, resolved like the player's own; unusable ones are ignored.
function uploadedUrl(value) {
  const url = resolveMediaUrl(value);
  return url && isSafeImageUrl(url) ? url : null;
}

// A new choice replaces the pending one, whose object address is given up.
function holdPending(pending, file, url) {
  if (pending.url) URL.revokeObjectURL(pending.url);
  pending.file = file;
  pending.url = url;
}

// The pending choice is dropped: its object address is given up.
function dropPending(pending) {
  if (pending.url) URL.revokeObjectURL(pending.url);
  pending.file = null;
  pending.url = null;
}

// Sends a pending file to the site with its save and cancel buttons disabled meanwhile. On
// success `saved` takes the address the site answered under `answerKey` (the pending object
// address when it gave none usable), the pending choice is settled and `confirmed` toasted;
// on failure the choice stays pending and `failed` is toasted with the reason.
async function uploadPending(pending, { buttonIds, endpoint, fields, answerKey, saved, confirmed, failed }) {
  if (!pending.file || !pending.url) return;
  const buttons = buttonIds.map(byId).filter(Boolean);
  for (const b of buttons) b.disabled = true;
  try {
    const form = new FormData();
    for (const [name, value] of fields(pending.file)) form.append(name, value);
    const answer = await apiRequest(endpoint, { method: 'POST', body: form });
    saved(uploadedUrl(answer && answer[answerKey]) || pending.url);
    pending.file = null;
    pending.url = null;
    showToast(confirmed[0], confirmed[1], 'success');
  } catch (e) {
    showToast(failed, errorText(e), 'error');
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

function saveSkin() {
  const model = selectedModel();
  return uploadPending(pendingSkin, {
    buttonIds: ['btn-save-skin', 'btn-cancel-skin'],
    endpoint: '/launcher/skin',
    fields: (file) => [
      ['skin', file],
      ['model', siteModel(model)],
    ],
    answerKey: 'skinUrl',
    saved: (url) => {
      state.savedSkinUrl = url;
      state.savedSkinModel = model;
      if (window.TelvarPreview) window.TelvarPreview.setCustom(state.savedSkinUrl, state.savedSkinModel);
      showSkinConfirm(false);
    },
    confirmed: ['Скин обновлён', 'Новый скин и модель успешно сохранены.'],
    failed: 'Не удалось сохранить скин',
  });
}

function resetPendingSkin() {
  showSkinConfirm(false);
  dropPending(pendingSkin);
  selectModelChoice(state.savedSkinModel);
  if (window.TelvarPreview) window.TelvarPreview.setCustom(state.savedSkinUrl, state.savedSkinModel);
}

function showAvatarDisc(url) {
  const disc = byId('profile-avatar-btn');
  if (disc) disc.style.backgroundImage = cssUrl(url);
}

function showAvatarActions(shown) {
  const pair = byId('avatar-actions');
  if (pair) pair.hidden = !shown;
}

function chooseAvatar(input) {
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  if (!String(file.type).startsWith('image/')) {
    showToast('Не удалось загрузить аватар', 'Выбери изображение в формате PNG, JPG или WebP.', 'error');
    return;
  }
  holdPending(pendingAvatar, file, URL.createObjectURL(file));
  showAvatarDisc(pendingAvatar.url);
  showAvatarActions(true);
}

function saveAvatar() {
  return uploadPending(pendingAvatar, {
    buttonIds: ['btn-save-avatar', 'btn-cancel-avatar'],
    endpoint: '/launcher/avatar',
    fields: (file) => [['avatar', file]],
    answerKey: 'avatarUrl',
    saved: (url) => {
      state.savedAvatarUrl = url;
      showAvatar(state.savedAvatarUrl);
      showAvatarActions(false);
    },
    confirmed: ['Аватар обновлён', 'Новое фото профиля сохранено.'],
    failed: 'Не удалось сохранить аватар',
  });
}

function resetPendingAvatar() {
  if (!pendingAvatar.url) return;
  dropPending(pendingAvatar);
  showAvatarDisc(state.savedAvatarUrl || 'images/user.jpeg');
  showAvatarActions(false);
}

// One picture choice: the trigger opens the file input, a chosen file goes to `choose`, and the
// save and cancel buttons (each when present) to `save` and `cancel`.
function setupPictureChoice(inputId, triggerId, choose, [saveId, save], [cancelId, cancel]) {
  const input = byId(inputId);
  const trigger = byId(triggerId);
  if (!input || !trigger) return;
  trigger.addEventListener('click', () => input.click());
  input.addEventListener('change', () => choose(input));
  if (byId(saveId)) byId(saveId).addEventListener('click', () => save());
  if (byId(cancelId)) byId(cancelId).addEventListener('click', () => cancel());
}

function setupProfileControls() {
  setupPictureChoice(
    'skin-file-input',
    'btn-change-skin',
    chooseSkin,
    ['btn-save-skin', saveSkin],
    ['btn-cancel-skin', resetPendingSkin],
  );
  setupPictureChoice(
    'avatar-file-input',
    'profile-avatar-btn',
    chooseAvatar,
    ['btn-save-avatar', saveAvatar],
    ['btn-cancel-avatar', resetPendingAvatar],
  );
}
