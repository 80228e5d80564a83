// One TCP port carried across the private namespace of netns.sh: the namespace has its own
// loopback, but a socket file is reached by path from either side.
//
//   forward.js tcp PORT SOCKET    (outside) connections to 127.0.0.1:PORT go on to SOCKET
//   forward.js unix SOCKET PORT   (inside)  connections to SOCKET go on to 127.0.0.1:PORT
//
// A connection whose other end cannot be reached is closed; the forwarder ends on SIGTERM.
'use strict';
const fs = require('node:fs');
const net = require('node:net');

function relay(client, target) {
  const upstream = net.connect(target);
  const end = () => {
    client.destroy();
    upstream.destroy();
  };
  for (const s of [client, upstream]) {
    s.on('error', end);
    s.on('close', end);
  }
  client.pipe(upstream).pipe(client);
}

const [mode, from, to] = process.argv.slice(2);
let server;
if (mode === 'tcp' && from && to) {
  server = net.createServer((c) => relay(c, { path: to })).listen(Number(from), '127.0.0.1');
} else if (mode === 'unix' && from && to) {
  fs.rmSync(from, { force: true });
  server = net.createServer((c) => relay(c, { host: '127.0.0.1', port: Number(to) })).listen(from);
} else {
  console.error('usage: forward.js tcp PORT SOCKET | forward.js unix SOCKET PORT');
  process.exit(2);
}
server.on('error', (e) => {
  console.error(`forward.js: ${e.message}`);
  process.exit(1);
});
process.on('SIGTERM', () => process.exit(0));
