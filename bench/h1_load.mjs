// HTTP/1.1 over TLS load for the benchmark: N keep-alive connections, each with one request in flight,
// for D seconds, straight to the origin. Prints "<requests per second> <completed requests> <failed
// requests>", as h2_load.mjs does.
//
//   node h1_load.mjs <https://host:port/path> <connections> <seconds> <ca-file>
import fs from 'node:fs';
import https from 'node:https';

const [url, connections, seconds, caFile] = process.argv.slice(2);
const target = new URL(url);
const agent = new https.Agent({ keepAlive: true, maxSockets: Number(connections), ca: fs.readFileSync(caFile) });

let done = 0;
let failed = 0;
const deadline = Date.now() + Number(seconds) * 1000;

function request() {
  return new Promise((resolve) => {
    const req = https.request({ host: '127.0.0.1', port: Number(target.port), path: target.pathname,
                                servername: target.hostname, headers: { host: target.host }, agent }, (res) => {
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
await Promise.all(Array.from({ length: Number(connections) }, worker));
const elapsed = (Date.now() - start) / 1000;
agent.destroy();
console.log(`${(done / elapsed).toFixed(1)} ${done} ${failed}`);
