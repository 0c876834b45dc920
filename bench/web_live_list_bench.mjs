// The page side of the live session list under load: the built kestrow (temporary HOME), a loopback
// origin, the page open on the main window in headless Chromium, and plain keep-alive load through
// the proxy (wrk, 32 connections). Reports the page's frame time (p50/p95/max, from a
// requestAnimationFrame sampler in the page), its JS heap (sampled every second: the largest and the
// last), the rows it holds, the requests Kestrow recorded, and the latency from a probe request's
// completion to its row in the table.
//
//   node bench/web_live_list_bench.mjs [seconds]        (default 20)
//   KESTROW_BIN=build/release/apps/desktop/host/kestrow node bench/web_live_list_bench.mjs 60
//
// Needs wrk, curl and chromium (`scripts/bootstrap --bench`), and the web dependencies (npm ci in
// apps/desktop/web). A benchmark, not a test: it prints figures and asserts nothing.
import { execFile, spawn } from "node:child_process";
import { writeFileSync, mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startKestrow } from "../apps/desktop/web/tests/support/kestrowProgram.mjs";
import { launchBenchBrowser, startFrameSampler, stopFrameSampler } from "./lib/pageFrames.mjs";

const run = promisify(execFile);
const seconds = Number(process.argv[2] ?? 20);

const origin = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/plain", "content-length": "2" });
  res.end("ok");
});
await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
const originPort = origin.address().port;
const kestrow = await startKestrow();
// The default bypass list tunnels loopback hosts untouched; the load must be recorded.
await kestrow.recordLoopback();
const browser = await launchBenchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(kestrow.url);
  await page.getByTestId("session-table").waitFor();
  await startFrameSampler(page);

  const script = join(mkdtempSync(join(tmpdir(), "kestrow-web-bench-")), "proxy.lua");
  writeFileSync(script, `wrk.path = "http://127.0.0.1:${originPort}/"\nwrk.headers["Host"] = "127.0.0.1:${originPort}"\n`);
  const wrk = spawn("wrk", ["-t4", "-c32", `-d${seconds}s`, "-s", script, `http://127.0.0.1:${kestrow.proxyPort}`], { stdio: ["ignore", "pipe", "inherit"] });
  // Taken at the start: the probes may outlast wrk, whose exit must not be missed.
  const wrkExit = new Promise((resolve) => wrk.once("exit", resolve));
  let wrkOut = "";
  wrk.stdout.on("data", (chunk) => (wrkOut += chunk));
  const heap = () => page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN));
  let heapMaxMB = 0;

  // Newest-session latency under load: a probe request, then the time until its row is in the table.
  const latencies = [];
  const deadline = Date.now() + (seconds - 2) * 1000;
  for (let n = 0; Date.now() < deadline; n += 1) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    heapMaxMB = Math.max(heapMaxMB, await heap());
    const path = `/probe-${n}`;
    const sent = await run("curl", ["-sS", "--max-time", "10", "-o", "/dev/null", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, `http://127.0.0.1:${originPort}${path}`]).then(
      () => true,
      () => false,
    );
    if (!sent) continue;
    const done = Date.now();
    // The newest row is at the top, in view: its URL cell is drawn once the page has the session.
    const seen = await page
      .waitForFunction((p) => [...document.querySelectorAll("[data-column=url]")].some((cell) => cell.textContent?.endsWith(p)), path, { timeout: 5000, polling: "raf" })
      .then(() => true, () => false);
    latencies.push(seen ? Date.now() - done : Infinity);
  }
  await wrkExit;
  const recorded = (await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total;

  const result = {
    ...(await stopFrameSampler(page)),
    rows: Number(await page.getByTestId("session-table").getAttribute("data-row-count")),
  };
  const rps = /Requests\/sec:\s+([\d.]+)/.exec(wrkOut)?.[1] ?? "?";
  const sorted = latencies.filter(Number.isFinite).sort((a, b) => a - b);
  console.log(`load: wrk 32 connections, ${seconds} s, ${rps} req/s through Kestrow with the page open`);
  console.log(`frame time: p50 ${result.p50.toFixed(1)} ms, p95 ${result.p95.toFixed(1)} ms, max ${result.max.toFixed(1)} ms over ${result.frames} frames`);
  console.log(`heap: largest ${Math.max(heapMaxMB, result.heapMB).toFixed(1)} MB, at the end ${result.heapMB.toFixed(1)} MB; rows held: ${result.rows}`);
  console.log(`recorded: ${recorded} sessions stored`);
  console.log(
    `newest session: ${sorted.length}/${latencies.length} probes seen; latency median ${sorted[Math.floor(sorted.length / 2)] ?? "-"} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)] ?? "-"} ms, max ${sorted[sorted.length - 1] ?? "-"} ms`,
  );
} finally {
  await browser.close();
  await kestrow.stop();
  origin.close();
}
