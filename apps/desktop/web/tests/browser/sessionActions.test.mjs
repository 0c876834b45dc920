// The session menu and the rules configuration pages against the built kestrow, with real traffic
// through its proxy to loopback origins and the stored rows read back from storage.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { promisify } from "node:util";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;

let browser;
let kestrow;
let context;
let origin;

/** A loopback origin that keeps what it received: method, URL, headers, body length and digest. */
async function startOrigin() {
  const seen = [];
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      seen.push({ method: request.method, url: request.url, headers: request.headers, length: body.length, digest: createHash("sha256").update(body).digest("hex"), body });
      response.end(`origin saw ${request.url}`);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  if (skip) return;
  kestrow = await startKestrow();
  origin = await startOrigin();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 }, permissions: ["clipboard-read", "clipboard-write"] });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  await origin?.close();
  context = kestrow = origin = undefined;
});

const proxy = () => `http://127.0.0.1:${kestrow.proxyPort}`;
const storedSessions = async () => (await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 100 } })).sessions;
const db = () => join(kestrow.home, ".kestrow", "db", "kestrow.db");

async function openSection(page, section) {
  await page.getByTestId("open-rules").click();
  await page.getByTestId("rules-dialog").waitFor();
  await page.getByTestId(`rules-section-${section}`).click();
}

/** Opens the row's menu and picks an entry, through its submenu when one is named. */
async function pick(page, row, testId, submenu) {
  await row.click({ button: "right" });
  const menu = page.getByTestId("session-context-menu");
  await menu.waitFor();
  if (submenu) await menu.getByText(submenu, { exact: true }).hover();
  await page.getByTestId(testId).click();
}

test("a bypass entry added on its page tunnels its host without a session", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await kestrow.recordLoopback();
  const tunnel = (path) => run("curl", ["-sS", "-p", "-x", proxy(), "--max-time", "10", `http://127.0.0.1:${origin.port}${path}`]);
  // Not bypassed yet: the tunnel is recorded.
  assert.equal((await tunnel("/before")).stdout, "origin saw /before");
  await eventually(async () => (await storedSessions()).some((s) => s.method === "CONNECT"));
  const before = (await storedSessions()).length;

  const page = await openPage(context, kestrow.url);
  await openSection(page, "bypass-rules");
  await page.getByTestId("bypass-rules-page").waitFor();
  await eventually(async () => !(await page.getByTestId("bypass-add-group").isDisabled()));
  await page.getByTestId("bypass-add-group").click();
  await page.keyboard.press("Enter");
  await page.getByTestId("bypass-add-entry").click();
  await page.getByTestId("bypass-entry").last().fill("http://127.0.0.1:1/path");
  await page.getByTestId("bypass-save").click();
  await eventually(async () => await page.getByTestId("bypass-save").isDisabled());

  const stored = await kestrow.ipc("get_bypass_rules_store");
  assert.ok(stored.blacklistGroups.some((group) => group.name === "新分组" && group.entries.some((entry) => entry.pattern.Exact === "127.0.0.1")), JSON.stringify(stored));
  assert.equal((await tunnel("/after")).stdout, "origin saw /after");
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal((await storedSessions()).length, before);
  assert.equal((await run("sqlite3", [db(), "SELECT COUNT(*) FROM sessions WHERE url LIKE '%/after%'"])).stdout.trim(), "0");
  assert.deepEqual(page.errors, []);
});

test("a DNS environment host made on its page sends the request to its address", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await openSection(page, "dns");
  const hosts = page.getByTestId("dns-environment-hosts");
  await eventually(async () => !(await hosts.getByTestId("dns-add-host").isDisabled()));
  await hosts.getByTestId("dns-add-host").click();
  const row = hosts.getByTestId("dns-host-row");
  await row.getByLabel("域名").fill("origin.kestrow.test");
  await row.getByLabel("IP 地址").fill("127.0.0.1");
  await row.getByLabel("IP 地址").press("Enter");
  await eventually(async () => {
    const configs = await kestrow.ipc("get_rule_dns_configs");
    return configs.environments[configs.defaultEnvironment]?.hosts["origin.kestrow.test"]?.ip === "127.0.0.1";
  });
  const { stdout } = await run("curl", ["-sS", "-x", proxy(), "--max-time", "10", `http://origin.kestrow.test:${origin.port}/mapped`]);
  assert.equal(stdout, "origin saw /mapped");
  assert.equal(origin.seen.at(-1).headers.host, `origin.kestrow.test:${origin.port}`);
});

test("copy as cURL of a POST gives a command that sends the same request and runs nothing", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await kestrow.recordLoopback();
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("view-home").waitFor();
  const url = `http://127.0.0.1:${origin.port}/form?q=%27%24(touch%20url)%27`;
  const evil = "'$(touch header)' `touch tick`";
  const body = "a='$(touch body)'&b=`touch tick2`";
  await run("curl", ["-sS", "-x", proxy(), "--max-time", "10", "-X", "POST", "-H", `X-Evil: ${evil}`, "-H", "Content-Type: text/plain", "--data-binary", body, url]);
  const recorded = origin.seen.length;
  const row = page.getByTestId("session-row").first();
  // The row shows at the exchange's start; its request's headers come with a later event.
  await row.locator("[data-column=status]", { hasText: "200" }).waitFor();

  await pick(page, row, "menu-copy-curl");
  await page.getByText("cURL 已复制").waitFor();
  const command = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(command, /--proxy 'http:\/\/127\.0\.0\.1:\d+'/);

  const cwd = mkdtempSync(join(tmpdir(), "kestrow-curl-"));
  try {
    await run("bash", ["-c", command.replace(/^curl /, "curl -sS --max-time 10 ")], { cwd });
    assert.deepEqual(readdirSync(cwd), []);
  } finally {
    rmSync(cwd, { recursive: true, force: true });
  }
  assert.equal(origin.seen.length, recorded + 1);
  const [first, copied] = [origin.seen[recorded - 1], origin.seen[recorded]];
  assert.equal(copied.method, "POST");
  assert.equal(copied.url, first.url);
  assert.equal(copied.headers["x-evil"], evil);
  assert.equal(copied.headers["content-type"], "text/plain");
  assert.equal(copied.body.toString(), body);
  assert.deepEqual(page.errors, []);
});

test("retrying a recorded POST sends its whole binary body again", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await kestrow.recordLoopback();
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("view-home").waitFor();
  const payload = randomBytes(200 * 1024);
  const dir = mkdtempSync(join(tmpdir(), "kestrow-body-"));
  const file = join(dir, "body.bin");
  writeFileSync(file, payload);
  try {
    await run("curl", ["-sS", "-x", proxy(), "--max-time", "10", "-H", "Content-Type: application/octet-stream", "--data-binary", `@${file}`, `http://127.0.0.1:${origin.port}/upload`]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const digest = createHash("sha256").update(payload).digest("hex");
  assert.equal(origin.seen.at(-1).digest, digest);
  const row = page.getByTestId("session-row").first();
  await row.waitFor();

  await pick(page, row, "menu-retry-once", "高级重试");
  await page.getByText("重试完成：共 1 次，全部成功").waitFor();
  assert.equal(origin.seen.length, 2);
  const again = origin.seen[1];
  assert.deepEqual([again.method, again.url, again.length, again.digest], ["POST", "/upload", payload.length, digest]);
  assert.deepEqual(page.errors, []);
});

test("deleting a session from its menu removes the row and the stored row", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await kestrow.recordLoopback();
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("view-home").waitFor();
  for (const path of ["/keep", "/drop"]) await run("curl", ["-sS", "-x", proxy(), "--max-time", "10", `http://127.0.0.1:${origin.port}${path}`]);
  await eventually(async () => (await page.getByTestId("session-row").count()) === 2);
  // The page shows a row as soon as its exchange ends; storage writes it a moment later.
  let dropped;
  await eventually(async () => {
    [dropped] = (await storedSessions()).filter((s) => s.url.endsWith("/drop"));
    return dropped !== undefined;
  });
  const row = page.locator(`[data-testid="session-row"][data-session-id="${dropped.id}"]`);

  await pick(page, row, "menu-delete");
  await eventually(async () => (await row.count()) === 0);
  assert.equal(await page.getByTestId("session-row").count(), 1);
  assert.equal((await run("sqlite3", [db(), `SELECT COUNT(*) FROM sessions WHERE id = '${dropped.id}'`])).stdout.trim(), "0");
  assert.equal((await run("sqlite3", [db(), "SELECT COUNT(*) FROM sessions"])).stdout.trim(), "1");
  assert.deepEqual(page.errors, []);
});
