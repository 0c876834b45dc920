// HTTP/2 load for the benchmark: C connections, each keeping S streams in flight for D seconds,
// directly or through an HTTP proxy (a CONNECT tunnel per connection). Prints
// "<requests per second> <completed requests> <failed requests>".
//
//   node h2_load.mjs <https://host:port/path> <connections> <streams> <seconds> <ca-file> [proxy host:port]
import fs from 'node:fs';
import http2 from 'node:http2';
import net from 'node:net';
import tls from 'node:tls';

const [url, connections, streams, seconds, caFile, proxy] = process.argv.slice(2);
const target = new URL(url);
const ca = fs.readFileSync(caFile);

function tunnel() {
  return new Promise((resolve, reject) => {
    const [host, port] = proxy.split(':');
    const socket = net.connect(Number(port), host);
    const authority = `${target.hostname}:${target.port}`;
    socket.once('error', reject);
    socket.once('connect', () => socket.write(`CONNECT ${authority} HTTP/1.1\r\nHost: ${authority}\r\n\r\n`));
    let head = '';
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      socket.removeListener('data', onData);
      if (!/^HTTP\/1\.[01] 200/.test(head)) return reject(new Error(`proxy answered ${head.split('\r\n')[0]}`));
      resolve(socket);
    };
    socket.on('data', onData);
  });
}

async function open() {
  const options = { ca, servername: target.hostname, ALPNProtocols: ['h2'] };
  if (proxy) {
    const socket = await tunnel();
    return http2.connect(target.origin, { createConnection: () => tls.connect({ ...options, socket }) });
  }
  return http2.connect(target.origin, { createConnection: () => tls.connect({ ...options, host: '127.0.0.1', port: Number(target.port) }) });
}

let done = 0;
let failed = 0;
const deadline = Date.now() + Number(seconds) * 1000;

function request(session) {
  return new Promise((resolve) => {
    const stream = session.request({ ':path': target.pathname });
    let status = 0;
    stream.on('response', (headers) => { status = headers[':status']; });
    stream.on('data', () => {});
    stream.on('end', () => { if (status === 200) done += 1; else failed += 1; resolve(); });
    stream.on('error', () => { failed += 1; resolve(); });
    stream.end();
  });
}

async function worker(session) {
  while (Date.now() < deadline) await request(session);
}

const sessions = await Promise.all(Array.from({ length: Number(connections) }, open));
const start = Date.now();
await Promise.all(sessions.flatMap((session) => Array.from({ length: Number(streams) }, () => worker(session))));
const elapsed = (Date.now() - start) / 1000;
for (const session of sessions) session.close();
console.log(`${(done / elapsed).toFixed(1)} ${done} ${failed}`);
