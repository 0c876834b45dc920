// A stored response body of 6 MiB opened in the detail panel: the built kestrow (temporary HOME), one
// exchange with a loopback origin, the main window in headless Chromium. Reports, for each round, the
// time from the click on the session to the body held back for its size ("body-held": fetched and
// measured), and from "continue" to the body drawn in the code viewer; the goal is the two together
// within 1 s on the release build.
//
//   KESTROW_BIN=build/release/apps/desktop/host/kestrow node bench/web_large_body_bench.mjs [rounds]
//
// Needs chromium and the web dependencies (npm ci in apps/desktop/web). A benchmark, not a test:
// it prints figures and asserts nothing.
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { promisify } from "node:util";
import { startKestrow } from "../apps/desktop/web/tests/support/kestrowProgram.mjs";
import { launchBenchBrowser } from "./lib/pageFrames.mjs";

const rounds = Number(process.argv[2] ?? 3);
const BODY = Buffer.from(JSON.stringify({ first: "large-start", rows: Array.from({ length: 6 * 1024 }, (_, i) => `${i}`.padEnd(1024, "x")) }));

const origin = createServer((_req, res) => {
  res.writeHead(200, { "content-type": "application/json" });
  res.end(BODY);
});
await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${origin.address().port}/large.json`;

const kestrow = await startKestrow();
const browser = await launchBenchBrowser();
try {
  await kestrow.recordLoopback();
  await promisify(execFile)("curl", ["-s", "-o", "/dev/null", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, url]);
  console.log(`body: ${(BODY.length / 1024 / 1024).toFixed(2)} MiB`);
  const results = [];
  for (let round = 0; round < rounds; round += 1) {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(kestrow.url);
    const row = page.getByTestId("session-row").filter({ hasText: "/large.json" });
    await row.waitFor({ timeout: 60000 });
    await row.click();
    await page.getByTestId("detail-response-tab-body").click();
    const response = page.getByTestId("detail-response");
    const clicked = performance.now();
    await response.getByTestId("body-held").waitFor({ timeout: 120000 });
    const held = performance.now();
    await response.getByTestId("body-continue").click();
    await page.waitForFunction(
      () => document.querySelector("[data-testid=detail-response] .cm-content")?.textContent?.includes("large-start"),
      undefined,
      { timeout: 120000, polling: 20 },
    );
    const drawn = performance.now();
    results.push({ fetched: held - clicked, drawn: drawn - held });
    console.log(`round ${round + 1}: fetched and measured ${(held - clicked).toFixed(0)} ms, drawn ${(drawn - held).toFixed(0)} ms, together ${(drawn - clicked).toFixed(0)} ms`);
    await page.close();
  }
  const together = results.map((r) => r.fetched + r.drawn).sort((a, b) => a - b);
  console.log(`median together: ${together[Math.floor(together.length / 2)].toFixed(0)} ms (goal: within 1000 ms on the release build)`);
} finally {
  await browser.close();
  await kestrow.stop();
  origin.close();
}
