// Window benchmark: the real launcher under Xvfb against the demo world's stand-ins (run inside
// tests/page/netns.sh by bench/window.sh). Each round is a cold start in a fresh home: process
// start to the page's ready signal with the sign-in card shown, where that time went (the shell's
// timing log and the page's performance timeline), sign-in to the home screen, and the
// proportional memory (PSS) of the launcher and every process below it at the sign-in screen,
// signed in and idle, with the profile tab open, and after a walk through every tab back home,
// with its private part (USS), its pages counted once each (unique) and its PSS as it reads with
// no other web engine on the machine (alone): other web engines lower PSS and USS, as they share
// the library pages, but not the unique and alone figures. Each round first measures the floor
// (bench/window_floor.cpp: the shell's window started like the launcher, with a static page) the
// same way, and each point is given as a ratio of it (alone and unique).
// Ends with one "name: value" line per figure.
//
//   node bench/window_bench.js [--rounds N] [--flags "CHROMIUM FLAGS"] [--settle-ms N] [--verbose] [--dump DIR]
// (--verbose: every mark of each start, in seconds from the process start, to standard error;
// --dump DIR: each process's smaps, status and thread names at each point, under DIR/ROUND-POINT/PID,
// the floor's under DIR/ROUND-floor and DIR/ROUND-floor-later)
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
    else if (argv[i] === '--dump') o.dump = next();
    else throw new Error(`unknown option ${argv[i]}`);
  }
  return o;
}

// The floor program (bench/window_floor.cpp), built beside the launcher.
const FLOOR = process.env.TELVAR_WINDOW_FLOOR;

// The web engine's flags of the launcher and the floor alike.
const engineFlags = (o) => P.engineFlags(`--ignore-gpu-blocklist ${o.flags}`.trim());

const now = () => performance.timeOrigin + performance.now();  // wall clock, ms, as the page's
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const best = (xs) => Math.min(...xs);
const figure = (mib) => (mib == null ? '-' : mib.toFixed(0));  // MiB for the rounds' lines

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

// With --dump DIR: each process's mappings (smaps) and thread names at each point, for a look
// at where the memory is.
let dumpDir = null;
function dumpFamily(root, point) {
  if (!dumpDir) return;
  for (const pid of family(root)) {
    const dir = path.join(dumpDir, point, String(pid));
    try {
      fs.mkdirSync(dir, { recursive: true });
      for (const f of ['smaps', 'cmdline', 'status']) fs.writeFileSync(path.join(dir, f), fs.readFileSync(`/proc/${pid}/${f}`));
      const names = fs.readdirSync(`/proc/${pid}/task`).map((t) => { try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(); } catch { return '?'; } });
      fs.writeFileSync(path.join(dir, 'threads'), names.sort().join('\n') + '\n');
    } catch { /* ended meanwhile */ }
  }
}

// PSS in MiB summed over the family, and how many processes it has.
function pss(root, point) {
  if (point) dumpFamily(root, point);
  let kib = 0;
  let privateKib = 0;
  const pids = family(root);
  const each = [];
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
      const m = rollup.match(/^Pss:\s+(\d+) kB/m);
      if (m) kib += Number(m[1]);
      privateKib += field('Private_Clean') + field('Private_Dirty');
      const statText = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const stat = statText.slice(statText.lastIndexOf(')') + 2).split(' ');
      const cpu = (Number(stat[11]) + Number(stat[12])) / 100;  // user + system, in clock ticks of 10 ms
      each.push(`${m ? Math.round(Number(m[1]) / 1024) : 0} (cpu ${cpu.toFixed(2)} s)`);
    } catch { each.push('0'); /* ended meanwhile */ }
  }
  const kinds = pids.map((pid) => {
    try {
      const m = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/);
      return m ? m[1] : 'launcher';
    } catch { return 'gone'; }
  });
  const own = frames(pids);
  return { mib: kib / 1024, ussMib: privateKib / 1024, uniqueMib: uniqueMib(own), aloneMib: pssAloneMib(root, own), processes: [...kinds].sort().join(','), each: kinds.map((k, i) => `${k} ${each[i]}`).join(', ') };
}

// The page frames the processes keep resident (from /proc/<pid>/pagemap, which shows them to root
// only): frame -> how many times these processes map it; null when the frames are hidden.
function frames(pids) {
  const counts = new Map();
  const entry = Buffer.alloc(8 * 4096);
  for (const pid of pids) {
    let smaps;
    let fd;
    try {
      smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
    } catch { continue; }
    try {
      let range = null;
      for (const line of smaps.split('\n')) {
        const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (head) { range = [parseInt(head[1], 16) / 4096, parseInt(head[2], 16) / 4096]; continue; }
        const rss = line.match(/^Rss:\s+(\d+) kB/);
        if (!rss || !range || rss[1] === '0') continue;
        for (let page = range[0]; page < range[1]; page += 4096) {
          const n = Math.min(4096, range[1] - page);
          const got = fs.readSync(fd, entry, 0, n * 8, page * 8);
          for (let i = 0; i + 8 <= got; i += 8) {
            const high = entry.readUInt32LE(i + 4);
            if (!(high & 0x80000000)) continue;  // not present
            const frame = (high & 0x7fffff) * 2 ** 32 + entry.readUInt32LE(i);
            counts.set(frame, (counts.get(frame) || 0) + 1);
          }
        }
      }
    } catch { /* ended meanwhile */ } finally { fs.closeSync(fd); }
  }
  if (counts.size === 0 || (counts.size === 1 && counts.has(0))) return null;
  return counts;
}

// The family's resident memory with each page counted once however many of its processes map it,
// whatever other programs map it too.
function uniqueMib(own) {
  return own ? own.size * 4096 / (1024 * 1024) : null;
}

// Processes of other web engines outside the family: those that map the engine's library or the
// software OpenGL driver (other launchers and floors, the tests and benchmarks of other trees, and
// their X servers, which load the driver for their clients), whose number changes from round to
// round. This run's own X server (beside this benchmark, under xvfb-run) is not among them.
function otherEngineProcesses(root) {
  const mine = new Set(family(root));
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || mine.has(Number(name))) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.ppid && /^Xvfb/.test(fs.readFileSync(`/proc/${name}/comm`, 'utf8'))) continue;
      if (/libQt6WebEngineCore|swrast_dri/.test(fs.readFileSync(`/proc/${name}/maps`, 'utf8'))) out.push(Number(name));
    } catch { /* gone */ }
  }
  return out;
}

// PSS as it reads on a machine where no other web engine runs: each page of the family shared
// among the processes mapping it (/proc/kpagecount, root only), those of other web engines and
// their X servers left out. Without them it is the kernel's own PSS; with them it does not fall as they come and go.
// Counted again while other engines start or end meanwhile (a page test's launcher, say).
function pssAloneMib(root, own) {
  if (!own) return null;
  let fd;
  try { fd = fs.openSync('/proc/kpagecount', 'r'); } catch { return null; }
  const count = Buffer.alloc(8);
  try {
    for (let attempt = 0; attempt < 5; attempt++) {
      const engines = otherEngineProcesses(root);
      const others = frames(engines) || new Map();
      let pages = 0;
      for (const [frame, n] of own) {
        fs.readSync(fd, count, 0, 8, frame * 8);
        const all = count.readUInt32LE(0) + count.readUInt32LE(4) * 2 ** 32;
        pages += n / Math.max(n, all - (others.get(frame) || 0));
      }
      if (otherEngineProcesses(root).join() === engines.join()) return pages * 4096 / (1024 * 1024);
    }
    return null;
  } finally { fs.closeSync(fd); }
}

// Launchers (and floors) of other runs on the machine (tests of other trees): the libraries they map too
// lower this family's PSS, which shares those pages with them; private memory (USS) is not.
function otherLaunchers(root) {
  const mine = new Set(family(root));
  let n = 0;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || mine.has(Number(name))) continue;
    try { if (/^telvar-(launcher|window-f)/.test(fs.readFileSync(`/proc/${name}/comm`, 'utf8'))) n++; } catch { /* gone */ }
  }
  return n;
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
      probed: at('telvar-webgl-probed'),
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

// The page's script heap, used / allocated, in MiB (for --verbose).
async function jsHeap(page) {
  const h = await page.send('Runtime.getHeapUsage');
  return `${(h.usedSize / 1048576).toFixed(1)} / ${(h.totalSize / 1048576).toFixed(1)}`;
}

// --- The floor ------------------------------------------------------------------------------

// The shell's window with one static page and nothing behind it (bench/window_floor.cpp), started
// like the launcher (a fresh home of the same kind, the same engine flags, the debugging port) and
// measured like it: settleMs after its page has painted, and again after as long as the launcher
// takes from its sign-in point to its profile point, so that drift over time shows.
async function floorRound(o, n) {
  const home = P.makeHome();
  const log = path.join(home.HOME, 'timing.log');
  const env = { ...home, TELVAR_TIMING_LOG: log, QTWEBENGINE_CHROMIUM_FLAGS: engineFlags(o) };
  delete env.opened;
  const r = {};
  const floor = await P.Launcher.start(env, { exe: FLOOR });
  try {
    await P.until('the static page painted', () => floor.page.eval(
      "document.readyState === 'complete' && performance.getEntriesByType('paint').length > 0"), 30000, 10);
    r.softwareGl = readTimingLog(log)['software-gl'] ? 'software (pages composited in software)' : 'hardware or unknown';
    await sleep(o.settleMs);
    r.pss = pss(floor.proc.pid, `${n}-floor`);
    r.others = otherLaunchers(floor.proc.pid);
    if (o.verbose) console.error(`  floor PSS, MiB: ${r.pss.each}; script heap ${await jsHeap(floor.page)} MiB`);
    await sleep(2 * o.settleMs);
    r.pssLater = pss(floor.proc.pid, `${n}-floor-later`);
    if (o.verbose) console.error(`  floor PSS later, MiB: ${r.pssLater.each}`);
  } finally {
    await P.stopLauncher(floor);
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
  console.error(`window bench: round ${n}: floor PSS ${r.pss.mib.toFixed(0)} / ${r.pssLater.mib.toFixed(0)} MiB, ` +
    `alone ${[r.pss, r.pssLater].map((p) => figure(p.aloneMib)).join(' / ')} MiB, ` +
    `unique ${[r.pss, r.pssLater].map((p) => figure(p.uniqueMib)).join(' / ')} MiB`);
  return r;
}

// --- One round ------------------------------------------------------------------------------

async function round(o, world, n) {
  const home = P.makeHome();
  const log = path.join(home.HOME, 'timing.log');
  const env = { ...home, TELVAR_TIMING_LOG: log, QTWEBENGINE_CHROMIUM_FLAGS: engineFlags(o) };
  delete env.opened;
  const r = {};
  const spawned = now();
  const app = await P.Launcher.start(env);
  try {
    // The ready signal with the sign-in card shown; polled often, the page's own mark is the time.
    await P.until('the sign-in card', async () =>
      (await app.page.eval("document.body.dataset.ready === 'true'")) && (await shownScreen(app.page)) === 'auth', 30000, 10);
    const t = await pageTimeline(app.page);
    r.preview = await app.page.eval("window.TelvarPreview ? 'created' : 'missing: ' + (document.querySelector('[data-skin-status]') || {}).textContent");
    const s = readTimingLog(log);
    r.softwareGl = 'software-gl' in s ? 'software (pages composited in software)' : 'hardware or unknown';
    const rel = (v) => (v == null ? null : (v - spawned) / 1000);
    const span = (from, to) => (from == null || to == null || Number.isNaN(from) || Number.isNaN(to) ? null : (to - from) / 1000);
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
      config: span(s.main, s.config),          // the generated configuration (own thread)
      qt: span(s.config, s.qt),                // QApplication
      engine: span(s.qt, s.profile),           // web engine context and profile
      window: span(s.profile, s.window),       // window, view, page
      show: span(s.window, s.shown),           // channel, scripts, load call, show
      tray: span(s.shown, s.tray),             // notification-area icon
      renderer: span(s.shown, s['page-load-started']),  // the renderer up, navigation begun
      document: span(s['page-load-started'], s['asset:/launcher.html']),  // launcher.html served
      styles: span(s['asset:/launcher.html'], s['asset:/style/main.css']),  // style sheet asked for
      scriptsServed: span(s['asset:/launcher.html'], s['asset:/js/main.js']),  // last script asked for
      scripts: span(s['asset:/launcher.html'], t.domContentLoaded),  // parsed, bridge, viewer, main run
      fonts: span(s['asset:/launcher.html'], Math.max(s['asset:/style/fonts/Manrope.woff2'], s['asset:/style/fonts/Oswald.woff2'])),
      webglProbe: span(t.start, t.probed),     // step 2: is there WebGL at all
      viewer: span(t.probed, t.preview),       // step 2: the WebGL skin viewer created
      startHandler: span(t.start, t.ready),    // all start steps
    };
    await sleep(o.settleMs);
    r.pssSignIn = pss(app.proc.pid, `${n}-signin`);
    r.others = otherLaunchers(app.proc.pid);
    if (o.verbose) console.error(`  PSS at the sign-in screen, MiB: ${r.pssSignIn.each}; script heap ${await jsHeap(app.page)} MiB`);

    await fill(app.page, 'auth-login', 'demo');
    await fill(app.page, 'auth-password', 'demo');
    const pressed = now();
    await P.click(app.page, '#auth-submit-btn');
    // The home screen: sidebar and content shown, their entry animation begun.
    await P.until('the home screen', async () => (await shownScreen(app.page)) === 'main' &&
      app.page.eval("!document.getElementById('content').classList.contains('is-entering')"), 30000, 10);
    r.signIn = (now() - pressed) / 1000;
    await sleep(o.settleMs);
    r.pssIdle = pss(app.proc.pid, `${n}-idle`);
    if (o.verbose) console.error(`  PSS signed in and idle, MiB: ${r.pssIdle.each}; script heap ${await jsHeap(app.page)} MiB`);

    await openTab(app.page, 'profile');
    await P.until('the skin drawn', () => app.page.eval("(document.querySelector('[data-skin-status]') || {}).textContent === ''"));
    await sleep(o.settleMs);
    r.pssProfile = pss(app.proc.pid, `${n}-profile`);
    if (o.verbose) console.error(`  PSS with the profile tab, MiB: ${r.pssProfile.each}; script heap ${await jsHeap(app.page)} MiB`);

    for (const tab of ['settings', 'profile', 'home']) {
      await openTab(app.page, tab);
      await sleep(500);
    }
    await sleep(o.settleMs);
    r.pssWalk = pss(app.proc.pid, `${n}-walk`);
    r.others = Math.max(r.others, otherLaunchers(app.proc.pid));
    if (o.verbose) console.error(`  PSS after the walk, MiB: ${r.pssWalk.each}; script heap ${await jsHeap(app.page)} MiB`);
    r.processes = r.pssWalk.processes;
  } finally {
    await P.stopLauncher(app);
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
  console.error(`window bench: round ${n}: ready ${r.ready.toFixed(3)} s, sign-in ${r.signIn.toFixed(3)} s, ` +
    `PSS ${r.pssSignIn.mib.toFixed(0)} / ${r.pssIdle.mib.toFixed(0)} / ${r.pssProfile.mib.toFixed(0)} / ${r.pssWalk.mib.toFixed(0)} MiB, ` +
    `alone ${[r.pssSignIn, r.pssIdle, r.pssProfile, r.pssWalk].map((p) => figure(p.aloneMib)).join(' / ')} MiB, ` +
    `unique ${[r.pssSignIn, r.pssIdle, r.pssProfile, r.pssWalk].map((p) => figure(p.uniqueMib)).join(' / ')} MiB, ` +
    `${r.others} other launchers`);
  return r;
}

async function main() {
  const o = options(process.argv.slice(2));
  dumpDir = o.dump || null;
  if (!P.inNamespace()) throw new Error('run inside tests/page/netns.sh (bench/window.sh does)');
  const world = await World.start();
  const rounds = [];
  try {
    // Each round the floor first, then the launcher, one after the other (never side by side, which
  // would share their library pages), so that both meet the same load on the machine.
  for (let i = 1; i <= o.rounds; i++) {
    const floor = await floorRound(o, i);
    rounds.push({ ...(await round(o, world, i)), floor });
  }
  } finally {
    await world.close();
  }
  const col = (f) => rounds.map(f);
  const sec = (v) => `${v.toFixed(3)} s`;
  const mib = (v) => `${v.toFixed(1)} MiB`;
  const mibOrNone = (xs) => (xs.every((v) => v != null) ? mib(median(xs)) : 'not readable');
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
    ['window_uss_signin_screen_median', mib(median(col((r) => r.pssSignIn.ussMib)))],
    ['window_uss_signed_in_idle_median', mib(median(col((r) => r.pssIdle.ussMib)))],
    ['window_uss_profile_tab_median', mib(median(col((r) => r.pssProfile.ussMib)))],
    ['window_uss_after_walk_median', mib(median(col((r) => r.pssWalk.ussMib)))],
    ['window_pss_alone_signin_screen_median', mibOrNone(col((r) => r.pssSignIn.aloneMib))],
    ['window_pss_alone_signed_in_idle_median', mibOrNone(col((r) => r.pssIdle.aloneMib))],
    ['window_pss_alone_profile_tab_median', mibOrNone(col((r) => r.pssProfile.aloneMib))],
    ['window_pss_alone_after_walk_median', mibOrNone(col((r) => r.pssWalk.aloneMib))],
    ['window_unique_signin_screen_median', mibOrNone(col((r) => r.pssSignIn.uniqueMib))],
    ['window_unique_signed_in_idle_median', mibOrNone(col((r) => r.pssIdle.uniqueMib))],
    ['window_unique_profile_tab_median', mibOrNone(col((r) => r.pssProfile.uniqueMib))],
    ['window_unique_after_walk_median', mibOrNone(col((r) => r.pssWalk.uniqueMib))],
    ['window_floor_pss_median', mib(median(col((r) => r.floor.pss.mib)))],
    ['window_floor_pss_later_median', mib(median(col((r) => r.floor.pssLater.mib)))],
    ['window_floor_pss_alone_median', mibOrNone(col((r) => r.floor.pss.aloneMib))],
    ['window_floor_uss_median', mib(median(col((r) => r.floor.pss.ussMib)))],
    ['window_floor_unique_median', mibOrNone(col((r) => r.floor.pss.uniqueMib))],
  );
  // Each point over the floor of its own round (the same load), the median of the rounds.
  const ratio = (of, kind) => {
    const xs = col((r) => (of(r)[kind] == null || r.floor.pss[kind] == null ? null : of(r)[kind] / r.floor.pss[kind]));
    return xs.every((v) => v != null) ? `${median(xs).toFixed(2)}x` : 'not readable';
  };
  const points = [['signin_screen', (r) => r.pssSignIn], ['signed_in_idle', (r) => r.pssIdle],
    ['profile_tab', (r) => r.pssProfile], ['after_walk', (r) => r.pssWalk]];
  for (const [name, kind] of [['pss_alone', 'aloneMib'], ['unique', 'uniqueMib']]) {
    for (const [point, of] of points) lines.push([`window_${name}_${point}_to_floor`, ratio(of, kind)]);
  }
  lines.push(
    ['window_other_launchers_max', String(Math.max(...col((r) => Math.max(r.others, r.floor.others))))],
    ['window_processes', rounds[rounds.length - 1].processes],
    ['window_floor_processes', rounds[rounds.length - 1].floor.pss.processes],
    ['window_opengl', [...new Set(col((r) => r.softwareGl))].join('; ')],
    ['window_floor_opengl', [...new Set(col((r) => r.floor.softwareGl))].join('; ')],
    ['window_skin_preview', [...new Set(col((r) => r.preview))].join('; ')],
  );
  for (const [k, v] of lines) console.log(`${k}: ${v}`);
}

main().then(() => process.exit(0), (e) => {
  console.error('window bench:', e);
  process.exit(1);
});
