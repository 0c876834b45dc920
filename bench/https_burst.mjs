// A burst of new HTTPS connections, as a browser opens them for a page: N connections started at
// once, each with its own TLS handshake (no session reuse) and one request, straight to the origin or
// through an HTTP proxy (a CONNECT tunnel per connection). Prints the seconds from the start of the
// burst to the last answer, then the answered and failed counts: "<seconds> <answered> <failed>".
//
//   node https_burst.mjs <https://host:port/path> <connections> <ca-file> [proxy host:port]
import fs from 'node:fs';
import https from 'node:https';
import tls from 'node:tls';
import { connectTunnel } from './lib/connect_tunnel.mjs';

const [url, connections, caFile, proxyArg] = process.argv.slice(2);
const proxy = proxyArg && proxyArg !== '-' ? proxyArg : '';
const target = new URL(url);
const authority = `${target.hostname}:${target.port}`;
const ca = fs.readFileSync(caFile);

class BurstAgent extends https.Agent {
  createConnection(options, callback) {
    if (!proxy) return super.createConnection(options, callback);
    connectTunnel(proxy, authority).then((socket) => callback(null, tls.connect({ ...options, socket })), callback);
    return undefined;
  }
}

const count = Number(connections);
const agent = new BurstAgent({ keepAlive: false, maxSockets: count, maxCachedSessions: 0, ca });
let answered = 0;
let failed = 0;

function request() {
  return new Promise((resolve) => {
    const req = https.request({ host: '127.0.0.1', port: Number(target.port), path: target.pathname,
                                servername: target.hostname, headers: { host: target.host, connection: 'close' },
                                agent }, (res) => {
      res.on('data', () => {});
      res.on('end', () => { if (res.statusCode === 200) answered += 1; else failed += 1; resolve(); });
    });
    req.on('error', () => { failed += 1; resolve(); });
    req.end();
  });
}

const start = process.hrtime.bigint();
await Promise.all(Array.from({ length: count }, request));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
agent.destroy();
console.log(`${seconds.toFixed(3)} ${answered} ${failed}`);
