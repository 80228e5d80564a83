// Window benchmark: the real launcher under Xvfb against the demo world's stand-ins (run inside
// tests/page/netns.sh by bench/window.sh). Each round is a cold start in a fresh home: process
// start to the page's ready signal with the sign-in card shown, where that time went (the shell's
// timing log and the page's performance timeline), sign-in to the home screen, and the
// proportional memory (PSS) of the launcher and every process below it at the sign-in screen,
// signed in and idle, with the profile tab open, and after a walk through every tab back home.
// Ends with one "name: value" line per figure.
//
//   node bench/window_bench.js [--rounds N] [--flags "CHROMIUM FLAGS"] [--settle-ms N] [--verbose]
// (--verbose: every mark of each start, in seconds from the process start, to standard error)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const P = require('../tests/page/lib');
const { World } = require('../tests/page/world');

function options(argv) {
  const o = { rounds: 5, flags: '', settleMs: 2000 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--rounds') o.rounds = Number(next());
    else if (argv[i] === '--flags') o.flags = next();
    else if (argv[i] === '--settle-ms') o.settleMs = Number(next());
    else if (argv[i] === '--verbose') o.verbose = true;
    else throw new Error(`unknown option ${argv[i]}`);
  }
  return o;
}

const now = () => performance.timeOrigin + performance.now();  // wall clock, ms, as the page's
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const best = (xs) => Math.min(...xs);

// --- Memory ---------------------------------------------------------------------------------

// The process and everything below it, by the parent links of /proc.
function family(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const out = [];
  const walk = (pid) => { out.push(pid); for (const c of children.get(pid) || []) walk(c); };
  walk(root);
  return out;
}

// PSS in MiB summed over the family, and how many processes it has.
function pss(root) {
  let kib = 0;
  const pids = family(root);
  for (const pid of pids) {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) kib += Number(m[1]);
    } catch { /* ended meanwhile */ }
  }
  const kinds = pids.map((pid) => {
    try {
      const m = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/);
      return m ? m[1] : 'launcher';
    } catch { return 'gone'; }
  });
  return { mib: kib / 1024, processes: kinds.sort().join(',') };
}

// --- The page -------------------------------------------------------------------------------

const shownScreen = (page) => P.screen(page);

// Absolute times (ms, wall clock) of the page's own marks and loads.
function pageTimeline(page) {
  return page.eval(`(() => {
    const o = performance.timeOrigin;
    const at = (name) => { const e = performance.getEntriesByName(name)[0]; return e ? o + e.startTime : null; };
    const nav = performance.getEntriesByType('navigation')[0];
    const res = performance.getEntriesByType('resource');
    const end = (re) => { const m = res.filter((r) => re.test(r.name)); return m.length ? Math.max(...m.map((r) => o + r.responseEnd)) : null; };
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    return {
      navigationStart: o,
      document: nav ? o + nav.responseEnd : null,
      domContentLoaded: nav ? o + nav.domContentLoadedEventStart : null,
      styles: end(/\\.css$/),
      fonts: end(/\\.woff2$/),
      scripts: end(/\\.js$/),
      start: at('telvar-start'),
      preview: at('telvar-preview'),
      ready: at('telvar-ready'),
      firstPaint: paint ? o + paint.startTime : null,
    };
  })()`);
}

function readTimingLog(file) {
  const out = {};
  if (!fs.existsSync(file)) return out;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = line.match(/^(\S+) (\d+(?:\.\d+)?)$/);
    if (m && !(m[1] in out)) out[m[1]] = Number(m[2]);
  }
  return out;
}

async function fill(page, id, value) {
  await page.eval(`document.getElementById('${id}').value = ''`);
  await P.click(page, '#' + id);
  await P.type(page, value);
}

// The tab whose nav button is active and whose section shows.
const activeTab = (page) => page.eval(`(() => { const b = document.querySelector('.nav__btn--active'); return b ? b.dataset.tab : null; })()`);

async function openTab(page, tab) {
  await P.click(page, `.nav__btn[data-tab="${tab}"]`);
  await P.until(`the ${tab} tab`, async () => (await activeTab(page)) === tab);
}

// --- One round ------------------------------------------------------------------------------

async function round(o, world, n) {
  const home = P.makeHome();
  const log = path.join(home.HOME, 'timing.log');
  const env = { ...home, TELVAR_TIMING_LOG: log, QTWEBENGINE_CHROMIUM_FLAGS: P.engineFlags(`--ignore-gpu-blocklist ${o.flags}`.trim()) };
  delete env.opened;
  const r = {};
  const spawned = now();
  const app = await P.Launcher.start(env);
  try {
    // The ready signal with the sign-in card shown; polled often, the page's own mark is the time.
    await P.until('the sign-in card', async () =>
      (await app.page.eval("document.body.dataset.ready === 'true'")) && (await shownScreen(app.page)) === 'auth', 30000, 10);
    const t = await pageTimeline(app.page);
    const s = readTimingLog(log);
    const rel = (v) => (v == null ? null : (v - spawned) / 1000);
    if (o.verbose) {
      for (const line of fs.readFileSync(log, 'utf8').trim().split('\n')) {
        const [name, at] = line.split(' ');
        console.error(`  ${rel(Number(at)).toFixed(3)} ${name}`);
      }
      for (const [name, at] of Object.entries(t)) if (at) console.error(`  ${rel(at).toFixed(3)} page ${name}`);
    }
    r.ready = rel(t.ready);
    r.firstPaint = rel(t.firstPaint);
    r.phases = {
      process: rel(s.main),                        // exec, dynamic linking, static set-up
      config: (s.config - s.main) / 1000,          // the generated configuration (own thread)
      qt: (s.qt - s.config) / 1000,                // QApplication
      engine: (s.profile - s.qt) / 1000,           // web engine context and profile
      window: (s.window - s.profile) / 1000,       // window, view, page
      show: (s.shown - s.window) / 1000,           // channel, scripts, load call, show
      tray: (s.tray - s.shown) / 1000,             // notification-area icon
      renderer: (s['page-load-started'] - s.shown) / 1000,  // the renderer up, navigation begun
      document: (s['asset:/launcher.html'] - s['page-load-started']) / 1000,  // launcher.html served
      styles: (s['asset:/style/main.css'] - s['asset:/launcher.html']) / 1000,  // style sheet asked for
      scriptsServed: (s['asset:/js/main.js'] - s['asset:/launcher.html']) / 1000,  // last script asked for
      scripts: (t.domContentLoaded - s['asset:/launcher.html']) / 1000,  // parsed, bridge, viewer, main run
      fonts: (Math.max(s['asset:/style/fonts/Manrope.woff2'], s['asset:/style/fonts/Oswald.woff2']) - s['asset:/launcher.html']) / 1000,
      viewer: (t.preview - t.start) / 1000,        // step 2: the WebGL skin viewer created
      startHandler: (t.ready - t.start) / 1000,    // all start steps
    };
    await sleep(o.settleMs);
    r.pssSignIn = pss(app.proc.pid);

    await fill(app.page, 'auth-login', 'demo');
    await fill(app.page, 'auth-password', 'demo');
    const pressed = now();
    await P.click(app.page, '#auth-submit-btn');
    // The home screen: sidebar and content shown, their entry animation begun.
    await P.until('the home screen', async () => (await shownScreen(app.page)) === 'main' &&
      app.page.eval("!document.getElementById('content').classList.contains('is-entering')"), 30000, 10);
    r.signIn = (now() - pressed) / 1000;
    await sleep(o.settleMs);
    r.pssIdle = pss(app.proc.pid);

    await openTab(app.page, 'profile');
    await P.until('the skin drawn', () => app.page.eval("(document.querySelector('[data-skin-status]') || {}).textContent === ''"));
    await sleep(o.settleMs);
    r.pssProfile = pss(app.proc.pid);

    for (const tab of ['settings', 'profile', 'home']) {
      await openTab(app.page, tab);
      await sleep(500);
    }
    await sleep(o.settleMs);
    r.pssWalk = pss(app.proc.pid);
    r.processes = r.pssWalk.processes;
  } finally {
    await P.stopLauncher(app);
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
  console.error(`window bench: round ${n}: ready ${r.ready.toFixed(3)} s, sign-in ${r.signIn.toFixed(3)} s, ` +
    `PSS ${r.pssSignIn.mib.toFixed(0)} / ${r.pssIdle.mib.toFixed(0)} / ${r.pssProfile.mib.toFixed(0)} / ${r.pssWalk.mib.toFixed(0)} MiB`);
  return r;
}

async function main() {
  const o = options(process.argv.slice(2));
  if (!P.inNamespace()) throw new Error('run inside tests/page/netns.sh (bench/window.sh does)');
  const world = await World.start();
  const rounds = [];
  try {
    for (let i = 1; i <= o.rounds; i++) rounds.push(await round(o, world, i));
  } finally {
    await world.close();
  }
  const col = (f) => rounds.map(f);
  const sec = (v) => `${v.toFixed(3)} s`;
  const mib = (v) => `${v.toFixed(1)} MiB`;
  const lines = [
    ['window_load_average', fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')],
    ['window_flags_extra', o.flags || '(none)'],
    ['window_start_to_signin_best', sec(best(col((r) => r.ready)))],
    ['window_start_to_signin_median', sec(median(col((r) => r.ready)))],
    ['window_start_to_first_paint_median', sec(median(col((r) => r.firstPaint)))],
    ['window_signin_to_home_best', sec(best(col((r) => r.signIn)))],
    ['window_signin_to_home_median', sec(median(col((r) => r.signIn)))],
  ];
  for (const k of Object.keys(rounds[0].phases)) {
    const xs = col((r) => r.phases[k]).filter((v) => v != null && !Number.isNaN(v));
    lines.push([`window_phase_${k}_median`, xs.length ? sec(median(xs)) : 'not seen']);
  }
  lines.push(
    ['window_pss_signin_screen_median', mib(median(col((r) => r.pssSignIn.mib)))],
    ['window_pss_signed_in_idle_median', mib(median(col((r) => r.pssIdle.mib)))],
    ['window_pss_profile_tab_median', mib(median(col((r) => r.pssProfile.mib)))],
    ['window_pss_after_walk_median', mib(median(col((r) => r.pssWalk.mib)))],
    ['window_processes', rounds[rounds.length - 1].processes],
  );
  for (const [k, v] of lines) console.log(`${k}: ${v}`);
}

main().then(() => process.exit(0), (e) => {
  console.error('window bench:', e);
  process.exit(1);
});
