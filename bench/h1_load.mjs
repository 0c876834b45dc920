// HTTP/1.1 over TLS load for the benchmark: N connections, each with one request in flight, for D
// seconds, straight to the origin or through an HTTP proxy (a CONNECT tunnel per connection). Prints
// "<requests per second> <completed requests> <failed requests>", as h2_load.mjs does.
//
//   node h1_load.mjs <https://host:port/path> <connections> <seconds> <ca-file> [proxy host:port] [mode]
//
// mode "keepalive" (the default) keeps each connection for many requests; "newconn" sends every
// request on a new connection with "Connection: close" and no TLS session reuse, so each request costs
// a full handshake (and, through the proxy, a new CONNECT). LOAD_PROCESSES=K splits the connections
// over K processes and sums their counts, so the client is not the bottleneck for handshakes.
import { fork } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import tls from 'node:tls';
import { connectTunnel } from './lib/connect_tunnel.mjs';

const [url, connections, seconds, caFile, proxyArg, modeArg] = process.argv.slice(2);
const proxy = proxyArg && proxyArg !== '-' ? proxyArg : '';
const mode = modeArg || 'keepalive';
const newConnection = mode === 'newconn';
const processes = Number(process.env.LOAD_PROCESSES || 1);
const target = new URL(url);
const authority = `${target.hostname}:${target.port}`;

// An agent whose connections go through the proxy's CONNECT tunnel when one is named.
class LoadAgent extends https.Agent {
  createConnection(options, callback) {
    if (!proxy) return super.createConnection(options, callback);
    connectTunnel(proxy, authority).then((socket) => callback(null, tls.connect({ ...options, socket })), callback);
    return undefined;
  }
}

async function runHere(count) {
  const agent = new LoadAgent({ keepAlive: !newConnection, maxSockets: count, maxCachedSessions: newConnection ? 0 : 100,
                                ca: fs.readFileSync(caFile) });
  const headers = { host: target.host, ...(newConnection ? { connection: 'close' } : {}) };
  let done = 0;
  let failed = 0;
  const deadline = Date.now() + Number(seconds) * 1000;

  function request() {
    return new Promise((resolve) => {
      const req = https.request({ host: '127.0.0.1', port: Number(target.port), path: target.pathname,
                                  servername: target.hostname, headers, agent }, (res) => {
        res.on('data', () => {});
        res.on('end', () => { if (res.statusCode === 200) done += 1; else failed += 1; resolve(); });
      });
      req.on('error', () => { failed += 1; resolve(); });
      req.end();
    });
  }

  async function worker() {
    while (Date.now() < deadline) await request();
  }

  const start = Date.now();
  await Promise.all(Array.from({ length: count }, worker));
  const elapsed = (Date.now() - start) / 1000;
  agent.destroy();
  return { elapsed, done, failed };
}

function runChild(count) {
  return new Promise((resolve, reject) => {
    const child = fork(new URL(import.meta.url).pathname, process.argv.slice(2), {
      env: { ...process.env, LOAD_PROCESSES: '1', LOAD_CONNECTIONS: String(count) }, stdio: ['ignore', 'pipe', 'inherit', 'ipc'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', reject);
    child.on('exit', () => {
      const [, done, failed, elapsed] = out.trim().split(/\s+/).map(Number);
      resolve({ done, failed, elapsed });
    });
  });
}

const total = Number(process.env.LOAD_CONNECTIONS || connections);
let result;
if (processes > 1) {
  const shares = Array.from({ length: processes }, (_, i) => Math.floor(total / processes) + (i < total % processes ? 1 : 0));
  const parts = await Promise.all(shares.filter((n) => n > 0).map(runChild));
  result = { done: parts.reduce((a, p) => a + p.done, 0), failed: parts.reduce((a, p) => a + p.failed, 0),
             elapsed: Math.max(...parts.map((p) => p.elapsed)) };
} else {
  result = await runHere(total);
}
// A child adds a fourth field, its elapsed seconds, for the parent that sums the counts.
const elapsedField = process.env.LOAD_CONNECTIONS ? ` ${result.elapsed.toFixed(3)}` : '';
console.log(`${(result.done / result.elapsed).toFixed(1)} ${result.done} ${result.failed}${elapsedField}`);
