// =============================================================================================
// Pure helpers: no document, no storage, no program values; each screen's rules that can be
// stated on values alone (tests/page/helpers.unit.test.js runs this file in node)
// =============================================================================================

// A rejection as the text a toast shows: its message when it has one, else the rejection itself.
function errorText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}

// Addresses that may be opened or shown from outside text: http and https only.
function isSafeHttpUrl(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch (e) {
    return false;
  }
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

// An address the site gave, on the site `siteRoot` unless it is absolute; none for no value.
function mediaUrl(siteRoot, url) {
  if (url === undefined || url === null || url === '') return null;
  const text = String(url);
  if (/^(https?:\/\/|blob:|data:)/i.test(text)) return text;
  return siteRoot + '/' + text.replace(/^\/+/, '');
}

// "present": not empty, not zero, not false.
const present = (v) => v !== undefined && v !== null && v !== '' && v !== 0 && v !== false;
// The first present value of `keys` in the record, else the fallback.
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

// The memory slider's steps in GB for a computer of `totalSystemGb`.
function buildRamSteps(totalSystemGb) {
  if (totalSystemGb > 16) return [2, 4, 8, 12, 16];
  if (totalSystemGb === 16) return [2, 4, 8, 12, 14];
  const steps = [];
  for (let gb = 2; gb <= Math.max(2, totalSystemGb - 2); gb += 2) steps.push(gb);
  return steps;
}

// The step nearest to `rawGb`; of two as near, the smaller.
function nearestStep(steps, rawGb) {
  let best = steps[0];
  for (const step of steps) if (Math.abs(step - rawGb) < Math.abs(best - rawGb)) best = step;
  return best;
}

function formatBytesToSize(bytes) {
  if (!bytes || bytes <= 0) return '0 МБ';
  const mib = bytes / 1048576;
  if (mib < 1024) return Math.round(mib) + ' МБ';
  return (mib / 1024).toFixed(2) + ' ГБ';
}

// Folder names compare as the system does: letter case counts on Linux, not on Windows.
function sameFolderName(a, b, system) {
  return system === 'windows' ? a.toLowerCase() === b.toLowerCase() : a === b;
}

// Page model ids ("steve", "alex") towards the site.
function siteModel(id) {
  return id === 'alex' ? 'slim' : 'default';
}

// A skin picture's size: 64 x 64 or 64 x 32, or a multiple of 64 wide, square or twice as wide
// as high.
function isSkinSize(w, h) {
  return w >= 64 && w % 64 === 0 && (h === w || w === 2 * h);
}

// Whether the version `remote` comes after `local`: numbers compared part by part ("v" before
// them ignored, a missing part is 0, what follows a part's digits is ignored).
function isNewerVersion(remote, local) {
  const parts = (v) =>
    String(v)
      .replace(/^[vV]/, '')
      .split('.')
      .map((p) => {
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
