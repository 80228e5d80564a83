// The private namespace of netns.sh, started again from inside this test's own: a port of its
// loopback named by TELVAR_NETNS_PORT is reached at the same port from outside (as the demo's
// debugging port is), and nothing of the relay is left once the command has ended.
'use strict';
const { test: nodeTest } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const P = require('./lib');

const test = (name, fn) => nodeTest(name, { timeout: 90000 }, fn);

const freePort = () =>
  new Promise((resolve) => {
    const srv = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

// One exchange with 127.0.0.1:port: the whole answer to "hello", or null when the connection
// is refused or closed without one.
const ask = (port) =>
  new Promise((resolve) => {
    const c = net.connect({ host: '127.0.0.1', port });
    let answer = '';
    c.on('connect', () => c.write('hello'));
    c.on('data', (d) => {
      answer += d.toString();
    });
    c.on('error', () => resolve(null));
    c.on('close', () => resolve(answer || null));
  });

test('a port of the namespace is reached from outside it, and the relay ends with the command', async () => {
  const port = await freePort();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'telvar-netns-test-'));
  // Inside: a server on the namespace's own loopback that answers one connection with its
  // network namespace, then ends (and with it netns.sh).
  const server = `const net = require('node:net'); const fs = require('node:fs');
    const ns = fs.readlinkSync('/proc/self/ns/net');
    const srv = net.createServer((c) => c.once('data', (d) => { c.end(d + ' from ' + ns); srv.close(); }));
    srv.listen(${port}, '127.0.0.1');`;
  const env = { ...process.env, TELVAR_NETNS_PORT: String(port), TMPDIR: tmp };
  // This test already runs inside a namespace of netns.sh: a new one is asked for.
  delete env.TELVAR_IN_NETNS;
  const child = spawn('bash', [path.join(__dirname, 'netns.sh'), process.execPath, '-e', server], {
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
    // One process group: a failed run takes everything it started with it.
    detached: true,
  });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const answer = await P.until('an answer from inside the namespace', () => ask(port), 60000);
    const ours = fs.readlinkSync('/proc/self/ns/net');
    const m = /^hello from (net:\[\d+\])$/.exec(answer);
    assert.ok(m, answer);
    assert.notEqual(m[1], ours);
    assert.deepEqual(await ended, { code: 0, signal: null });
    // The relay's socket folder is gone, and with the relays the port is free again.
    assert.deepEqual(fs.readdirSync(tmp), []);
    assert.equal(await ask(port), null);
  } finally {
    if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, 'SIGKILL');
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
