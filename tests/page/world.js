// The demo world: HTTPS stand-ins, under their real host names, for the community site (a demo
// player, the client manifest with a few small mod files) and the game file hosts (a small game
// version whose "game" is built here with javac, the Fabric loader, the download mirror). The page
// tests start it inside netns.sh and change single answers as they need; `make demo` starts it
// with the launcher beside it.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { StandIn, json, multipart } = require('./lib');

const SITE = 'telvar.ru';
const GAME_HOSTS = [
  'piston-meta.mojang.com',
  'launchermeta.mojang.com',
  'launcher.mojang.com',
  'libraries.minecraft.net',
  'resources.download.minecraft.net',
  'bmclapi2.bangbang93.com',
  'meta.fabricmc.net',
  'maven.fabricmc.net',
];
const MC_VERSION = '1.20.1';
const FABRIC_VERSION = '0.16.10';

const sha1 = (b) => crypto.createHash('sha1').update(b).digest('hex');
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

// The demo game and loader jars, built once per source text with the machine's javac and jar.
function buildGame() {
  const src = path.join(__dirname, 'world');
  const sources = ['Game.java', 'Knot.java'].map((f) => path.join(src, f));
  const key = sha256(sources.map((f) => fs.readFileSync(f, 'utf8')).join('\0')).slice(0, 16);
  const dir = path.join(os.tmpdir(), `telvar-demo-game-${key}`);
  const client = path.join(dir, 'client.jar');
  const loader = path.join(dir, 'loader.jar');
  if (!fs.existsSync(client) || !fs.existsSync(loader)) {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-demo-build-'));
    execFileSync('javac', ['--release', '17', '-d', path.join(work, 'classes'), ...sources]);
    fs.mkdirSync(dir, { recursive: true });
    execFileSync('jar', [
      'cf',
      path.join(work, 'client.jar'),
      '-C',
      path.join(work, 'classes'),
      'telvar/demo/Game.class',
    ]);
    execFileSync('jar', [
      'cf',
      path.join(work, 'loader.jar'),
      '-C',
      path.join(work, 'classes'),
      'telvar/demo/Knot.class',
    ]);
    fs.renameSync(path.join(work, 'client.jar'), client);
    fs.renameSync(path.join(work, 'loader.jar'), loader);
    fs.rmSync(work, { recursive: true, force: true });
  }
  return { client: fs.readFileSync(client), loader: fs.readFileSync(loader) };
}

// Every file of the game version by path; the mirror serves the same below its own prefixes.
function gameFiles(game) {
  const files = new Map();
  const assets = { 'minecraft/sounds/demo.ogg': Buffer.from('demo sound'), 'icons/icon.png': Buffer.from('demo icon') };
  const objects = {};
  for (const [name, data] of Object.entries(assets)) {
    const h = sha1(data);
    objects[name] = { hash: h, size: data.length };
    files.set(`/${h.slice(0, 2)}/${h}`, data);
  }
  const index = Buffer.from(JSON.stringify({ objects }));
  files.set('/v1/packages/i/demo-5.json', index);
  files.set('/v1/objects/c/client.jar', game.client);
  const version = Buffer.from(
    JSON.stringify({
      id: MC_VERSION,
      mainClass: 'telvar.demo.Game',
      assetIndex: { id: 'demo-5', url: 'https://piston-meta.mojang.com/v1/packages/i/demo-5.json', sha1: sha1(index) },
      downloads: { client: { url: 'https://piston-meta.mojang.com/v1/objects/c/client.jar', sha1: sha1(game.client) } },
      libraries: [],
    }),
  );
  files.set(`/v1/packages/v/${MC_VERSION}.json`, version);
  files.set(
    '/mc/game/version_manifest_v2.json',
    Buffer.from(
      JSON.stringify({
        latest: { release: MC_VERSION },
        versions: [
          {
            id: MC_VERSION,
            type: 'release',
            url: `https://piston-meta.mojang.com/v1/packages/v/${MC_VERSION}.json`,
            sha1: sha1(version),
          },
        ],
      }),
    ),
  );
  files.set(
    `/v2/versions/loader/${MC_VERSION}/${FABRIC_VERSION}/profile/json`,
    Buffer.from(
      JSON.stringify({
        mainClass: 'telvar.demo.Knot',
        libraries: [{ name: `net.fabricmc:fabric-loader:${FABRIC_VERSION}`, url: 'https://maven.fabricmc.net/' }],
      }),
    ),
  );
  files.set(`/net/fabricmc/fabric-loader/${FABRIC_VERSION}/fabric-loader-${FABRIC_VERSION}.jar`, game.loader);
  return files;
}

// The client set of the community: a few small mod files and a config file.
function clientSet() {
  const entries = [
    ['mods/telvar-core-1.0.jar', 'telvar core mod'],
    ['mods/telvar-maps-2.3.jar', 'telvar maps mod'],
    ['mods/telvar-chat-0.9.jar', 'telvar chat mod'],
    ['config/telvar.json', '{"server": "play.telvar.ru"}'],
  ];
  return entries.map(([p, text]) => ({ path: p, data: Buffer.from(text) }));
}

// Pictures of the world, rendered from the page's own drawings: the demo player's skin and avatar
// and the news pictures.
function pictures() {
  const drawings = path.join(__dirname, '../../src/app/assets/drawings');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-demo-pictures-'));
  const render = (svg, w, h, out) => {
    execFileSync('rsvg-convert', [
      '-w',
      String(w),
      '-h',
      String(h),
      path.join(drawings, svg),
      '-o',
      path.join(dir, out),
    ]);
    return fs.readFileSync(path.join(dir, out));
  };
  const out = {
    skin: render('skin-alex.svg', 64, 32, 'skin.png'),
    avatar: render('hero.svg', 180, 180, 'avatar.png'),
    news: [
      render('hero.svg', 220, 224, 'n1.png'),
      render('background.svg', 220, 224, 'n2.png'),
      render('user.svg', 220, 224, 'n3.png'),
    ],
  };
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

// The demo's "installer" of a newer launcher: says what it would do, nothing more.
const INSTALLER = Buffer.from(
  '#!/bin/sh\necho "demo installer: this is where TELVAR Launcher 1.1.0 would be installed"\n',
);

class World {
  // demo: the launcher is offered a newer version (tests ask for it themselves).
  static async start({ accounts, demo = false } = {}) {
    const w = new World();
    w.pictures = pictures();
    w.media = new Map(); // "/media/..." -> bytes
    w.media.set('/media/skins/demo.png', w.pictures.skin);
    w.media.set('/media/avatars/demo.png', w.pictures.avatar);
    w.pictures.news.forEach((b, i) => w.media.set(`/media/news/${i + 1}.png`, b));
    w.version = demo
      ? { version: '1.1.0', url: `https://${SITE}/files/TELVAR-Launcher-Setup.exe`, sha256: sha256(INSTALLER) }
      : { version: '1.0.0' };
    w.news = World.demoNews();
    w.game = buildGame();
    w.files = gameFiles(w.game);
    w.clientFiles = clientSet();
    w.accounts = accounts || [{ login: 'demo', password: 'demo', user: World.demoUser() }];
    w.tokens = new Map(); // token -> user
    w.site = await StandIn.start(SITE);
    w.hosts = {};
    for (const host of GAME_HOSTS) w.hosts[host] = await StandIn.start(host);
    w.installSite();
    w.installGameHosts();
    return w;
  }

  static demoUser() {
    return {
      username: 'DemoPlayer',
      status: 'Аккаунт TELVAR',
      role: 'Игрок',
      playtimeHours: 12,
      registeredAt: '2025-05-12T10:00:00Z',
      minecraftUuid: '6f1d2c3b-4a59-4e87-9c10-2b3a4d5e6f70',
      avatarUrl: '/media/avatars/demo.png',
      skinUrl: '/media/skins/demo.png',
      skinModel: 'slim',
    };
  }

  static demoNews() {
    return {
      server: { isOnline: true, online: 7, total: 1280 },
      news: [
        { title: 'Сезон ALPHA открыт', date: '12.05.2025', imageUrl: '/media/news/1.png', url: '/blog/season-alpha' },
        {
          title: 'Новые земли на западе карты',
          date: '03.05.2025',
          imageUrl: '/media/news/2.png',
          url: '/blog/west-lands',
        },
        { title: 'Обновление лаунчера', date: '28.04.2025', imageUrl: '/media/news/3.png', url: '/blog/launcher' },
      ],
    };
  }

  installSite() {
    const site = this.site;
    const bearer = (req) => (req.headers.authorization || '').replace(/^Bearer /, '');
    site.route('POST', '/api/launcher/login', (req, body, res) => {
      let form;
      try {
        form = JSON.parse(body.toString('utf8'));
      } catch (e) {
        return json(res, 400, { message: 'Некорректный запрос' });
      }
      const account = this.accounts.find((a) => a.login === form.login && a.password === form.password);
      if (!account) return json(res, 401, { message: 'Неверный логин или пароль' });
      const token = crypto.randomBytes(24).toString('hex');
      this.tokens.set(token, account.user);
      return json(res, 200, { token, user: account.user });
    });
    site.route('GET', '/api/launcher/me', (req, body, res) => {
      const user = this.tokens.get(bearer(req));
      if (!user) return json(res, 401, { message: 'Сессия истекла' });
      return json(res, 200, { user });
    });
    site.route('POST', '/api/launcher/logout', (req, body, res) => {
      this.tokens.delete(bearer(req));
      return json(res, 200, { ok: true });
    });
    site.route('GET', '/api/launcher/manifest', (req, body, res) => json(res, 200, this.manifest()));
    for (const f of this.clientFiles) {
      site.route('GET', `/files/client/${f.path}`, (req, body, res) => {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': f.data.length });
        res.end(f.data);
      });
    }
    site.route('GET', '/api/launcher/version', (req, body, res) => json(res, 200, this.version));
    site.route('GET', '/files/TELVAR-Launcher-Setup.exe', (req, body, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': INSTALLER.length });
      res.end(INSTALLER);
    });
    site.route('GET', '/api/launcher/news', (req, body, res) => json(res, 200, this.news));
    // Uploads: the file is kept and served back under /media.
    let uploads = 0;
    const upload = (field, folder, key) => (req, body, res, record) => {
      if (!this.tokens.get(bearer(req))) return json(res, 401, { message: 'Войдите заново' });
      const parts = multipart(record) || [];
      const file = parts.find((p) => p.name === field && p.filename !== undefined);
      if (!file || file.data.length === 0) return json(res, 400, { message: 'Файл не получен' });
      const where = `/media/${folder}/upload-${++uploads}.png`;
      this.media.set(where, file.data);
      return json(res, 200, { [key]: where });
    };
    site.route('POST', '/api/launcher/skin', upload('skin', 'skins', 'skinUrl'));
    site.route('POST', '/api/launcher/avatar', upload('avatar', 'avatars', 'avatarUrl'));
    site.fallback = (req, body, res, record) => {
      const data = this.media.get(record.path);
      if (!data || req.method !== 'GET') return json(res, 404, { message: 'not found' });
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': data.length });
      res.end(data);
    };
  }

  // The site stops answering (its address refuses connections) until startSite.
  async stopSite() {
    await this.site.close();
  }

  async startSite() {
    const old = this.site;
    this.site = await StandIn.start(SITE);
    this.site.requests = old.requests;
    this.site.routes = old.routes;
    this.site.fallback = old.fallback;
  }

  manifest() {
    return {
      files: this.clientFiles.map((f) => ({
        path: f.path,
        url: `https://${SITE}/files/client/${f.path}`,
        sha256: sha256(f.data),
      })),
    };
  }

  // A token the site accepts, as a signed-in page would hold it.
  issueToken(user = this.accounts[0].user) {
    const token = crypto.randomBytes(24).toString('hex');
    this.tokens.set(token, user);
    return token;
  }

  installGameHosts() {
    const files = this.files;
    const serve = (req, body, res, record) => {
      let p = record.path;
      let data = files.get(p);
      for (const prefix of ['/maven', '/assets']) {
        if (!data && p.startsWith(prefix + '/')) data = files.get(p.slice(prefix.length));
      }
      if (!data) return json(res, 404, { message: 'not found' });
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
      res.end(req.method === 'HEAD' ? undefined : data);
    };
    for (const s of Object.values(this.hosts)) s.fallback = serve;
  }

  // Requests the game file hosts saw, by host.
  gameRequests() {
    return Object.fromEntries(Object.entries(this.hosts).map(([h, s]) => [h, s.requests.length]));
  }

  async close() {
    await this.site.close();
    for (const s of Object.values(this.hosts)) await s.close();
  }
}

module.exports = { World, SITE, MC_VERSION, FABRIC_VERSION, INSTALLER, sha256 };
