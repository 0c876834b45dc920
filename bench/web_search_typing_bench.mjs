// Typing into the session search with a full list: the built kestrow (temporary HOME), 2,000
// recorded exchanges with a loopback origin, the main window in headless Chromium; then queries
// typed into the search field one key at a time (120 ms apart, a quick typist) and cleared again.
// Reports the page's frame time while typing (p50/p95/max; the goal is p95 <= 50 ms), the rows
// each query leaves, and the JS heap.
//
//   KESTROW_BIN=build/release/apps/desktop/host/kestrow node bench/web_search_typing_bench.mjs [rounds]
//
// Needs chromium and the web dependencies (npm ci in apps/desktop/web). A benchmark, not a test:
// it prints figures and asserts nothing.
import { createServer, request } from "node:http";
import { Agent } from "node:http";
import { startKestrow } from "../apps/desktop/web/tests/support/kestrowProgram.mjs";
import { formatFrames, launchBenchBrowser, startFrameSampler, stopFrameSampler } from "./lib/pageFrames.mjs";

const SESSIONS = 2000;
const rounds = Number(process.argv[2] ?? 3);
const QUERIES = ["api/items/1", "static/app", "POST", "127.0.0.1", "missing"];
const KEY_DELAY_MS = 120;

const origin = createServer((req, res) => {
  const missing = req.url.includes("missing");
  res.writeHead(missing ? 404 : 200, { "content-type": req.url.endsWith(".js") ? "application/javascript" : "application/json" });
  res.end(missing ? "{}" : `{"path":"${req.url}"}`);
});
await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
const originPort = origin.address().port;

/** Sends `count` requests with varied paths and methods through the proxy, 16 at a time. */
async function recordTraffic(proxyPort, count) {
  const agent = new Agent({ keepAlive: true, maxSockets: 16 });
  const paths = (n) => [`/api/items/${n}`, `/static/app-${n}.js`, `/users/${n}/profile`, `/missing/${n}`][n % 4];
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const n = next++;
      await new Promise((resolve, reject) => {
        const req = request(
          { host: "127.0.0.1", port: proxyPort, method: n % 5 === 0 ? "POST" : "GET", path: `http://127.0.0.1:${originPort}${paths(n)}`, agent, headers: { host: `127.0.0.1:${originPort}` } },
          (res) => res.resume().on("end", resolve),
        );
        req.on("error", reject);
        req.end(n % 5 === 0 ? "{}" : undefined);
      });
    }
  };
  await Promise.all(Array.from({ length: 16 }, worker));
  agent.destroy();
}

const kestrow = await startKestrow();
const browser = await launchBenchBrowser();
try {
  await kestrow.recordLoopback();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(kestrow.url);
  await page.getByTestId("session-table").waitFor();
  const started = Date.now();
  await recordTraffic(kestrow.proxyPort, SESSIONS);
  const rowCount = () => page.getByTestId("session-table").getAttribute("data-row-count").then(Number);
  await page.waitForFunction((n) => Number(document.querySelector("[data-testid=session-table]")?.getAttribute("data-row-count")) >= n, SESSIONS, { timeout: 60000 });
  console.log(`loaded: ${await rowCount()} rows in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  // Let the statistics reload and the list settle before measuring.
  await page.waitForTimeout(1500);

  // The same page left alone for as long, to tell the machine's own pace from the typing's cost.
  await startFrameSampler(page);
  await page.waitForTimeout(3000);
  const idle = await stopFrameSampler(page);
  console.log(`frame time idle: ${formatFrames(idle)}`);

  const search = page.getByTestId("session-search");
  await search.click();
  const left = {};
  await startFrameSampler(page);
  for (let round = 0; round < rounds; round += 1) {
    for (const query of QUERIES) {
      await page.keyboard.type(query, { delay: KEY_DELAY_MS });
      await page.waitForTimeout(KEY_DELAY_MS);
      left[query] = await rowCount();
      await search.fill("");
      await page.waitForTimeout(KEY_DELAY_MS);
    }
  }
  const typing = await stopFrameSampler(page);
  console.log(`typing ${rounds} rounds of ${QUERIES.length} queries, ${KEY_DELAY_MS} ms per key, over ${await rowCount()} rows`);
  console.log(`frame time while typing: ${formatFrames(typing)} (goal: p95 <= 50 ms)`);
  console.log(`rows left per query: ${QUERIES.map((q) => `"${q}" ${left[q]}`).join(", ")}`);
  console.log(`heap: ${typing.heapMB.toFixed(1)} MB`);
} finally {
  await browser.close();
  await kestrow.stop();
  origin.close();
}
