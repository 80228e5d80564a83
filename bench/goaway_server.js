// The GOAWAY benchmark's server: HTTP/2 over TLS on 127.0.0.1 (a free port, printed on the
// standard output), serving the files below a folder, that ends each connection gracefully once
// it has answered the given number of requests on it: a GOAWAY naming the last stream it took,
// the streams it took finished, and any stream the client opened meanwhile never answered (as a
// server with a cap on the requests of a connection does). Started and stopped by the benchmark.
//
//   node bench/goaway_server.js ROOT CERT KEY REQUESTS
'use strict';
const http2 = require('node:http2');
const fs = require('node:fs');
const path = require('node:path');

const [root, cert, key, requests] = process.argv.slice(2);
const server = http2.createSecureServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
server.on('session', (session) => {
  let taken = 0;
  session.on('stream', (stream) => {
    if (++taken === Number(requests)) stream.on('close', () => session.close());
  });
});
server.on('stream', (stream, headers) => {
  const file = path.join(root, path.normalize(headers[':path']));
  stream.respondWithFile(
    file,
    {},
    {
      onError: () => {
        stream.respond({ ':status': 404 });
        stream.end();
      },
    },
  );
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.on('SIGTERM', () => process.exit(0));
