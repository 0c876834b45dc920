// What the main window, open on the live session list, costs the proxy, and what the load costs the
// page. One sitting, so that the ratio compares like with like: the built kestrow (temporary HOME,
// the loopback hosts recorded), a loopback nginx origin answering 1 KiB, and plain keep-alive load
// through the proxy (wrk, 4 threads, 32 connections) in four phases:
//
//   1. without a page                         req/s
//   2. with the page open on the live list    req/s, the page's frame times (p50/p95/max, from a
//                                             requestAnimationFrame sampler), its JS heap (sampled
//                                             every second: the largest and the last), rows held
//   3. the same page, with stamped requests   the age of the newest row on screen (below)
//   4. the same page, searching for probes    the newest-session latency (below), frame times, under
//      (a steady load, once the page settled)  a load the page takes in whole
//   5. without a page, again                  req/s
//
// with / without is phase 2 against the mean of phases 1 and 5 (target ≥ 0.9). Phases 1 and 2 also
// print the cores each program used (CPU seconds per second: kestrow, wrk, nginx, chromium with all
// its helper processes, and this Node process, which drives the browser), to tell a proxy slowed by
// the interface server from one that lost its cores to the browser.
//
// Age of the newest row: each request of phase 3 carries the time it was sent in its query, and
// four times a second the age of the list's top row is its sending time taken from now. Under a flood
// the page takes in a bounded share of the events and reads the newest rows from storage when it
// falls behind, so this is how far the top of the unfiltered list trails the traffic.
//
// Newest-session latency: every second a probe request (curl, `/1k?kestrow-probe-<n>`) goes through
// the proxy beside the load; the latency is the time from curl's exit (the exchange is complete)
// until the table shows the probe's row with its status. At thousands of sessions a second the
// newest-first table pushes any one row out of the drawn (virtualised) window within a frame or two,
// so phase 4 types "kestrow-probe" into the list's search box before its load starts: the table then
// shows only probes, while the page still receives, applies and filters every session event. That
// holds only for a load the page takes in whole: the search filters the sessions the page holds, and
// under a flood the page takes in a bounded share of the events (the rest it reads back as the newest
// page of storage, where a probe is buried at once). So phase 4's load is a steady one, about 350
// requests a second (wrk, 4 connections, each waiting 10 ms between requests). Its frame times are
// printed apart, as they are those of a filtered list.
//
//   node bench/web_live_list_bench.mjs [seconds]                 (default 20 per phase)
//   node bench/web_live_list_bench.mjs 30 --requests 1000000     (phase 2 runs until a million
//                                                                 requests went through, in wrk runs
//                                                                 of [seconds] each)
//   options: --probe-seconds <s> (default 15), KESTROW_BIN (default the release build's kestrow)
//
// Needs nginx, wrk, curl and chromium (`scripts/bootstrap --bench`), and the web dependencies (npm ci
// in apps/desktop/web). A benchmark, not a test: it prints figures and asserts nothing.
import { execFile, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir, cpus } from "node:os";
import { join, resolve } from "node:path";
import { promisify, parseArgs } from "node:util";
import { fileURLToPath } from "node:url";

const REPO = resolve(fileURLToPath(new URL("..", import.meta.url)));
process.env.KESTROW_BIN ??= join(REPO, "build/release/apps/desktop/host/kestrow");
const { startKestrow, freePort } = await import("../apps/desktop/web/tests/support/kestrowProgram.mjs");
const { startFrameSampler, stopFrameSampler, formatFrames } = await import("./lib/pageFrames.mjs");
const { launchQuietBrowser } = await import("./lib/quietBrowser.mjs");

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: { requests: { type: "string" }, "probe-seconds": { type: "string", default: "15" } },
});
const seconds = Number(positionals[0] ?? 20);
const targetRequests = options.requests ? Number(options.requests) : 0;
const probeSeconds = Number(options["probe-seconds"]);
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** CPU seconds used so far by this process's descendants, by program name (chromium's helpers as one). */
function cpuByProgram() {
  const ticks = 100; // USER_HZ on Linux
  const procs = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      procs.set(Number(name), { comm, ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / ticks });
    } catch {
      // gone meanwhile
    }
  }
  const own = process.cpuUsage();
  // wrk has ended when a phase is read: its time is in what this process's ended children used.
  const self = readFileSync("/proc/self/stat", "utf8");
  const ended = self.slice(self.lastIndexOf(")") + 2).split(" ");
  const byProgram = { node: (own.user + own.system) / 1e6, wrk: (Number(ended[13]) + Number(ended[14])) / ticks };
  for (const [pid, info] of procs) {
    let parent = info.ppid;
    while (parent > 1 && parent !== process.pid) parent = procs.get(parent)?.ppid ?? 0;
    if (parent !== process.pid || pid === process.pid) continue;
    const program = /^(chrom|headless)/.test(info.comm) ? "chromium" : info.comm.replace(/:.*/, "");
    byProgram[program] = (byProgram[program] ?? 0) + info.cpu;
  }
  return byProgram;
}
const cpuSpent = (from, to, seconds) =>
  Object.keys(to)
    .filter((program) => to[program] - (from[program] ?? 0) >= 0.05 * seconds)
    .map((program) => `${program} ${((to[program] - (from[program] ?? 0)) / seconds).toFixed(2)}`)
    .join(", ");

// The origin: nginx on a free loopback port, serving a 1 KiB file.
const work = mkdtempSync(join(tmpdir(), "kestrow-web-bench-"));
mkdirSync(join(work, "www"));
mkdirSync(join(work, "tmp"));
writeFileSync(join(work, "www", "1k"), Buffer.alloc(1024, 120));
// nginx workers run as an unprivileged user when started by root.
chmodSync(work, 0o711);
chmodSync(join(work, "www"), 0o755);
chmodSync(join(work, "www", "1k"), 0o644);
const originPort = await freePort();
writeFileSync(
  join(work, "nginx.conf"),
  `daemon off; master_process on; worker_processes 2; pid ${work}/nginx.pid; error_log ${work}/nginx-error.log;
events { worker_connections 4096; }
http { access_log off; keepalive_requests 1000000; keepalive_timeout 120s; client_body_temp_path ${work}/tmp;
  default_type application/octet-stream; server { listen 127.0.0.1:${originPort}; root ${work}/www; } }
`,
);
const nginx = spawn("nginx", ["-e", `${work}/nginx-error.log`, "-c", `${work}/nginx.conf`, "-p", work], { stdio: "ignore" });
const target = `http://127.0.0.1:${originPort}/1k`;
for (let n = 0; n < 100 && !(await fetch(target).then((r) => r.ok, () => false)); n += 1) await sleep(100);

console.log(`machine: ${cpus().length} cores, load average ${loadAverage()} at start; kestrow ${process.env.KESTROW_BIN}`);
const kestrow = await startKestrow();
await kestrow.recordLoopback();
const proxy = `http://127.0.0.1:${kestrow.proxyPort}`;
const script = join(work, "proxy.lua");
writeFileSync(script, `wrk.path = "${target}"\nwrk.headers["Host"] = "127.0.0.1:${originPort}"\n`);

// The same load with the time of sending in each request's query, for the age of the newest row.
const stampedScript = join(work, "stamped.lua");
writeFileSync(
  stampedScript,
  `local ffi = require("ffi")
ffi.cdef("typedef struct { long tv_sec; long tv_usec; } timeval; int gettimeofday(timeval*, void*);")
local now = ffi.new("timeval")
wrk.headers["Host"] = "127.0.0.1:${originPort}"
request = function()
  ffi.C.gettimeofday(now, nil)
  return wrk.format(nil, "${target}?sent=" .. tostring(tonumber(now.tv_sec) * 1000 + math.floor(tonumber(now.tv_usec) / 1000)))
end
`,
);

// A steady load the page takes in whole: each connection waits 10 ms between requests.
const steadyScript = join(work, "steady.lua");
writeFileSync(steadyScript, `${readFileSync(script, "utf8")}delay = function() return 10 end\n`);

/** One wrk run of `duration` seconds through the proxy: {rps, requests, errors}. */
async function wrk(duration, luaScript = script, connections = 32) {
  const threads = Math.min(4, connections);
  const { stdout } = await run("wrk", [`-t${threads}`, `-c${connections}`, `-d${duration}s`, "-s", luaScript, `${proxy}/`]);
  const errors = /(Non-2xx.*|Socket errors.*)/.exec(stdout)?.[0];
  return { rps: Number(/Requests\/sec:\s+([\d.]+)/.exec(stdout)?.[1] ?? NaN), requests: Number(/(\d+) requests in/.exec(stdout)?.[1] ?? 0), errors };
}
/** wrk runs of `duration` seconds until `requests` went through (one run when 0): summed. */
async function wrkUntil(duration, requests, onRun = () => {}) {
  let total = 0;
  let time = 0;
  const errors = [];
  do {
    const started = Date.now();
    const result = await wrk(duration);
    time += (Date.now() - started) / 1000;
    total += result.requests;
    if (result.errors) errors.push(result.errors);
    await onRun(total);
  } while (total < requests);
  return { rps: total / time, requests: total, errors };
}
const fmt = (n) => (Number.isFinite(n) ? n.toFixed(0) : "?");

const browser = await launchQuietBrowser();
try {
  let cpuFrom = cpuByProgram();
  let phaseStart = Date.now();
  const before = await wrk(seconds);
  const cpuBefore = cpuSpent(cpuFrom, cpuByProgram(), (Date.now() - phaseStart) / 1000);
  console.log(`without a page                    ${fmt(before.rps)} req/s   (load average ${loadAverage()})`);
  console.log(`    cores used: ${cpuBefore}`);

  const page = await browser.newPage({ width: 1400, height: 900 });
  await page.goto(kestrow.url);
  if (!(await page.waitFor(() => !!document.querySelector("[data-testid=session-table]"), null, 20000))) throw new Error("the session table was not drawn");
  const heap = () => page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN));
  let heapMaxMB = 0;
  let sampling = true;
  const heapSampler = (async () => {
    while (sampling) {
      heapMaxMB = Math.max(heapMaxMB, await heap().catch(() => 0));
      await sleep(1000);
    }
  })();
  await startFrameSampler(page);
  cpuFrom = cpuByProgram();
  phaseStart = Date.now();
  const withPage = await wrkUntil(seconds, targetRequests, (total) => targetRequests && console.log(`    ${total} requests, heap ${heapMaxMB.toFixed(1)} MB so far`));
  const cpuWithPage = cpuSpent(cpuFrom, cpuByProgram(), (Date.now() - phaseStart) / 1000);
  const frames = await stopFrameSampler(page);
  sampling = false;
  await heapSampler;
  const rows = Number(await page.evaluate(() => document.querySelector("[data-testid=session-table]")?.getAttribute("data-row-count")));
  console.log(`with the page on the live list    ${fmt(withPage.rps)} req/s   (load average ${loadAverage()}; ${withPage.requests} requests)`);
  console.log(`    cores used: ${cpuWithPage}`);
  console.log(`    frame time: ${formatFrames(frames)}`);
  console.log(`    heap: largest ${Math.max(heapMaxMB, frames.heapMB).toFixed(1)} MB, at the end ${frames.heapMB.toFixed(1)} MB; rows held: ${rows}`);
  for (const errors of new Set([...before.errors ?? [], ...withPage.errors])) console.log(`    wrk: ${errors}`);

  // Phase 3: the age of the newest row on screen, the list unfiltered.
  const stampedLoad = wrk(probeSeconds, stampedScript);
  const ages = [];
  for (const until = Date.now() + (probeSeconds - 1) * 1000; Date.now() < until; await sleep(250)) {
    // The topmost stamped row: a session whose start the page missed shows only the fields of the
    // events it got (no address) until its end comes.
    const url = await page
      .evaluate(() =>
        [...document.querySelectorAll("[data-testid=session-row]")]
          .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
          .map((row) => row.querySelector("[data-column=url]")?.textContent ?? "")
          .find((text) => text.includes("sent=")) ?? "",
      )
      .catch(() => "");
    const sent = Number(/[?&]sent=(\d+)/.exec(url)?.[1]);
    if (sent) ages.push(Date.now() - sent);
  }
  const stamped = await stampedLoad;
  ages.sort((a, b) => a - b);
  console.log(`newest row (list unfiltered)      ${fmt(stamped.rps)} req/s   (load average ${loadAverage()})`);
  console.log(
    ages.length
      ? `    age of the newest row on screen: median ${ages[ages.length >> 1]} ms, p95 ${ages[Math.floor(ages.length * 0.95)]} ms, max ${ages[ages.length - 1]} ms over ${ages.length} samples (target ≤ 250 ms)`
      : "    age of the newest row on screen: no stamped row was on top",
  );

  // Phase 4: only probe rows drawn, every event of a steady load still applied, once the page has
  // caught up with the flood before (read its list again from storage).
  await sleep(3000);
  await page.type("session-search", "kestrow-probe");
  await startFrameSampler(page);
  const probeLoad = wrk(probeSeconds, steadyScript, 4);
  const latencies = [];
  const deadline = Date.now() + (probeSeconds - 2) * 1000;
  for (let n = 0; Date.now() < deadline; n += 1) {
    await sleep(1000);
    const marker = `kestrow-probe-${n}`;
    const sent = await run("curl", ["-sS", "--max-time", "10", "-o", "/dev/null", "-x", proxy, `${target}?${marker}`]).then(() => true, () => false);
    if (!sent) continue;
    const done = Date.now();
    const seen = await page
      .waitFor(
        (m) =>
          [...document.querySelectorAll("[data-testid=session-row]")].some(
            (row) => row.querySelector("[data-column=url]")?.textContent?.endsWith(m) && /\d{3}/.test(row.querySelector("[data-column=status]")?.textContent ?? ""),
          ),
        marker,
        5000,
      )
      .catch(() => false);
    latencies.push(seen ? Date.now() - done : Infinity);
  }
  const probed = await probeLoad;
  const probeFrames = await stopFrameSampler(page);
  await page.close();
  const sorted = latencies.filter(Number.isFinite).sort((a, b) => a - b);
  console.log(`probing (list searched, steady)   ${fmt(probed.rps)} req/s   (load average ${loadAverage()})`);
  console.log(
    `    newest session: ${sorted.length}/${latencies.length} probes seen within 5 s; latency median ${sorted[Math.floor(sorted.length / 2)] ?? "-"} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)] ?? "-"} ms, max ${sorted[sorted.length - 1] ?? "-"} ms (target ≤ 250 ms)`,
  );
  console.log(`    frame time: ${formatFrames(probeFrames)}`);

  const after = await wrk(seconds);
  console.log(`without a page, again             ${fmt(after.rps)} req/s   (load average ${loadAverage()})`);
  console.log(`with / without: ${(withPage.rps / ((before.rps + after.rps) / 2)).toFixed(2)}   (target ≥ 0.9)`);
  const recorded = (await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total;
  console.log(`recorded: ${recorded} sessions stored`);
} finally {
  await browser.close();
  await kestrow.stop();
  nginx.kill("SIGTERM");
  if (existsSync(work)) rmSync(work, { recursive: true, force: true });
}
