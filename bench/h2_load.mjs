// HTTP/2 load for the benchmark: C connections, each keeping S streams in flight for D seconds,
// directly or through an HTTP proxy (a CONNECT tunnel per connection). Prints
// "<requests per second> <completed requests> <failed requests>".
//
//   node h2_load.mjs <https://host:port/path> <connections> <streams> <seconds> <ca-file> [proxy host:port]
import fs from 'node:fs';
import http2 from 'node:http2';
import tls from 'node:tls';
import { connectTunnel } from './lib/connect_tunnel.mjs';

const [url, connections, streams, seconds, caFile, proxy] = process.argv.slice(2);
const target = new URL(url);
const ca = fs.readFileSync(caFile);

async function open() {
  const options = { ca, servername: target.hostname, ALPNProtocols: ['h2'] };
  if (proxy) {
    const socket = await connectTunnel(proxy, `${target.hostname}:${target.port}`);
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
