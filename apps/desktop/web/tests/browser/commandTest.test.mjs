// The command test page against the built kestrow: it stays closed until the developer setting is
// on, and its "Run All" calls every command that changes nothing, so the recorded sessions, the
// running proxy and the data file are as they were.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, openPage, portAccepts, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;
const run = promisify(execFile);

let origin;

const current = withKestrowAndBrowser({
  skip,
  start: async () => {
    const program = await startKestrow();
    await program.recordLoopback();
    return program;
  },
});

before(async () => {
  if (skip) return;
  origin = createServer((req, res) => res.end(`origin ${req.url}`));
  await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
});
after(() => origin?.close());

/** Restarts Kestrow on its HOME with the developer setting on in its preference file. */
async function restartWithTestPage() {
  const stopped = current.kestrow;
  await stopped.stop({ keepHome: true });
  mkdirSync(stopped.dataDir, { recursive: true });
  const file = join(stopped.dataDir, "kestrow.dat");
  const preferences = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
  writeFileSync(file, JSON.stringify({ ...preferences, "developer.commandTestPage": true }));
  current.kestrow = await startKestrow({ again: stopped });
  await current.kestrow.recordLoopback();
}
const sessionCount = async () => (await current.kestrow.ipc("list_sessions", { filter: null })).total;

test("the page stays closed until the developer setting turns it on", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const closed = await openPage(current.context, `${current.kestrow.url}#/mobile-test`);
  await closed.getByText("Command test page is off").waitFor();
  assert.equal(await closed.getByText("🧪 Mobile API Test").count(), 0);
  assert.deepEqual(closed.errors, []);
  await closed.close();

  await restartWithTestPage();
  const open = await openPage(current.context, `${current.kestrow.url}#/mobile-test`);
  await open.getByText("🧪 Mobile API Test").waitFor();
  assert.deepEqual(open.errors, []);
});

test("Run All leaves the sessions, the proxy and the data file untouched", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await restartWithTestPage();
  const main = await openPage(current.context, `${current.kestrow.url}#/`);
  await eventually(async () => (await main.getByTestId("proxy-state").getAttribute("data-running")) === "true");
  const target = `http://127.0.0.1:${origin.address().port}/recorded`;
  await run("curl", ["-s", "-x", `http://127.0.0.1:${current.kestrow.proxyPort}`, target]);
  await eventually(async () => (await sessionCount()) >= 1);
  const sessionsBefore = await sessionCount();
  const dataFile = join(current.kestrow.home, ".kestrow", "kestrow.dat");
  const dataBefore = readFileSync(dataFile);

  const page = await openPage(current.context, `${current.kestrow.url}#/mobile-test`);
  await page.getByText("🧪 Mobile API Test").waitFor();
  await page.getByText("📡 Events (subscribe)").click();
  await page.getByText("▶ Run All (no params)").click();
  const last = page.getByTestId("test-entry-subscribeBreakpointEvents");
  await eventually(async () => ["ok", "error"].includes(await last.getAttribute("data-status")), 60000);
  const counters = await page.getByTestId("command-test-counters").innerText();
  assert.doesNotMatch(counters, /⏳/);
  assert.match(await last.innerText(), /"eventsCollected"/);

  assert.equal(await sessionCount(), sessionsBefore);
  assert.equal(await portAccepts(current.kestrow.proxyPort), true);
  assert.equal((await current.kestrow.ipc("get_proxy_running")) === true, true);
  assert.ok(readFileSync(dataFile).equals(dataBefore), "the data file is unchanged");
  assert.deepEqual(page.errors, []);
});
