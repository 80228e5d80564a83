// An HTTP/2 server over TLS for tests (node's http2 module), started by H2Server (h2_server.h).
//
//   node h2_server.js HOST CERT KEY EVERY [ROOT]
//
// Every GET is answered 200 with the body "h2 body of PATH", or with ROOT: with the file PATH
// below ROOT (404 when there is none; the benchmark serves its files so). With EVERY > 0 each connection
// processes only its first EVERY streams: right after answering the last of them the server
// sends a graceful GOAWAY naming it as the last stream it processes, while the client still has
// other streams on the connection and may be starting new ones. Streams beyond them are never
// processed (the client sees them refused).
//
// Standard output: "listening PORT" once, then "served PATH" or "unprocessed PATH" per stream.
'use strict';

const fs = require('fs');
const http2 = require('http2');
const nodePath = require('path');

const [host, cert, key, everyText, root] = process.argv.slice(2);
const every = Number(everyText);

// A reader that took only the port may have gone.
process.stdout.on('error', () => {});
function say(line) {
  process.stdout.write(line + '\n');
}

function answer(stream, path) {
  if (!root) {
    stream.respond({ ':status': 200, 'content-type': 'application/octet-stream' });
    stream.end('h2 body of ' + path);
    return;
  }
  const file = nodePath.join(root, nodePath.normalize('/' + path.split('?')[0]));
  stream.respondWithFile(
    file,
    { 'content-type': 'application/octet-stream' },
    {
      onError: () => {
        stream.respond({ ':status': 404 });
        stream.end();
      },
    },
  );
}

const server = http2.createSecureServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
server.on('session', (session) => {
  session.on('error', () => {});
  let seen = 0;
  session.on('stream', (stream, headers) => {
    stream.on('error', () => {});
    const path = headers[':path'];
    seen += 1;
    if (every > 0 && seen > every) {
      say('unprocessed ' + path);
      return;
    }
    say('served ' + path);
    answer(stream, path);
    if (every > 0 && seen === every) session.goaway(http2.constants.NGHTTP2_NO_ERROR, stream.id);
  });
});
server.listen(0, host, () => say('listening ' + server.address().port));
