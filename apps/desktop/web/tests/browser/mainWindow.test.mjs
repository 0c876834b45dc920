// The main window against the built kestrow with real traffic through its proxy: the traffic
// sidebar and the filters narrow the table, the detail panel shows an intercepted HTTPS exchange
// and explains a tunnel that was not inspected, and the pane layout survives a reload.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { promisify } from "node:util";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 180000;

let browser;
let kestrow;
let context;
let plainOrigin;
let tlsOrigin;
let certDir;
let savedCertFile;

const BIG_BODY = "x".repeat(200 * 1024);
// A 1x1 PNG: the site icon Kestrow finds in its cache for one of the hosts.
const ICON_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const ARTIFACTS = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
const shoot = async (page, name) => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `main-window-${name}.png`) });
};

const reply = (req, res) => {
  if (req.url.includes("big")) {
    res.writeHead(200, { "content-type": "text/plain" });
    return res.end(BIG_BODY);
  }
  const missing = req.url.includes("missing");
  res.writeHead(missing ? 404 : 200, { "content-type": "text/plain", "set-cookie": "seen=1; Path=/; HttpOnly" });
  res.end(`hello ${req.url}`);
};

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  // Both loopback names reach the origins: they listen on every local address.
  plainOrigin = createServer(reply);
  await new Promise((resolve) => plainOrigin.listen(0, resolve));
  // The HTTPS origin's certificate covers both names; Kestrow trusts it through SSL_CERT_FILE,
  // the bundle to which each test adds Kestrow's own root once it has made one.
  certDir = mkdtempSync(join(tmpdir(), "kestrow-origin-"));
  await run("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
    "-keyout", join(certDir, "origin.key"), "-out", join(certDir, "origin.crt"),
  ]);
  tlsOrigin = createTlsServer({ key: readFileSync(join(certDir, "origin.key")), cert: readFileSync(join(certDir, "origin.crt")) }, reply);
  await new Promise((resolve) => tlsOrigin.listen(0, resolve));
  savedCertFile = process.env.SSL_CERT_FILE;
});
after(async () => {
  await browser?.close();
  plainOrigin?.close();
  tlsOrigin?.close();
  if (certDir) rmSync(certDir, { recursive: true, force: true });
  if (savedCertFile === undefined) delete process.env.SSL_CERT_FILE;
  else process.env.SSL_CERT_FILE = savedCertFile;
});
beforeEach(async () => {
  if (skip) return;
  const bundle = join(certDir, `bundle-${Date.now()}.pem`);
  writeFileSync(bundle, readFileSync(join(certDir, "origin.crt")));
  process.env.SSL_CERT_FILE = bundle;
  kestrow = await startKestrow();
  kestrow.bundle = bundle;
  // The default bypass list tunnels loopback hosts untouched; these tests record them.
  await kestrow.recordLoopback();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const port = (server) => server.address().port;
const ipc = (command, args) => kestrow.ipc(command, args);

const curl = (url, ...extra) =>
  run("curl", ["-sS", "-o", "/dev/null", "-w", "%{http_code}", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, ...extra, url]);

const rowCount = async (page) => Number(await page.getByTestId("session-table").getAttribute("data-row-count"));
const statusShown = async (page) => Number(await page.getByTestId("session-status-bar").getAttribute("data-shown"));
const sidebarRow = (page, label) => page.getByTestId("sidebar-domain-row").filter({ hasText: label });

test("the sidebar lists both hosts with counts and filters the table; search and status tabs narrow it; the status bar agrees", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  const plain = port(plainOrigin);
  for (const url of [
    `http://127.0.0.1:${plain}/alpha/one`,
    `http://127.0.0.1:${plain}/alpha/missing`,
    `http://localhost:${plain}/beta/three`,
  ]) {
    await curl(url);
  }
  await eventually(async () => (await rowCount(page)) === 3);

  // Counts come from the native statistics, reloaded shortly after the traffic.
  await eventually(async () => (await sidebarRow(page, "127.0.0.1").locator(".sidebar-row-count").innerText().catch(() => "")) === "2");
  assert.equal(await sidebarRow(page, "localhost").locator(".sidebar-row-count").innerText(), "1");

  await sidebarRow(page, "localhost").click();
  await eventually(async () => (await rowCount(page)) === 1);
  assert.match(await page.getByTestId("session-row").first().locator("[data-column=url]").innerText(), /localhost:\d+\/beta\/three/);
  assert.equal(await statusShown(page), 1);
  await page.getByTestId("sidebar-clear-all").click();
  await eventually(async () => (await rowCount(page)) === 3);

  // The search narrows the rows with each keystroke.
  const search = page.getByTestId("session-search");
  await search.click();
  const seen = [];
  for (const key of "alpha/m") {
    await page.keyboard.type(key);
    seen.push(await rowCount(page));
  }
  assert.deepEqual(seen.slice(-2), [2, 1], `rows while typing: ${seen}`);
  assert.ok(seen.every((n, i) => i === 0 || n <= seen[i - 1]), `rows while typing: ${seen}`);
  assert.equal(await statusShown(page), 1);
  await search.fill("");
  await eventually(async () => (await rowCount(page)) === 3);

  // A status-class tab hides the rows without that class.
  await page.getByTestId("status-tabs").getByRole("tab", { name: "4xx" }).click();
  await eventually(async () => (await rowCount(page)) === 1);
  assert.equal(await page.getByTestId("session-row").first().locator("[data-column=status]").innerText(), "404");
  await page.getByTestId("status-tabs").getByRole("tab", { name: "2xx" }).click();
  await eventually(async () => (await rowCount(page)) === 2);
  assert.equal(await statusShown(page), 2);
  assert.equal(await page.getByTestId("session-row").count(), 2);
  assert.match(await page.getByTestId("status-summary").innerText(), /^显示 2 \/ 3 条/);
  assert.deepEqual(page.errors, []);
});

test("an intercepted HTTPS exchange shows headers, cookies, TLS and a timing breakdown; a tunnel not inspected explains itself", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  const secure = port(tlsOrigin);

  // With interception off, the tunnel is relayed as it is.
  assert.equal((await curl(`https://localhost:${secure}/tunnel`, "--cacert", join(certDir, "origin.crt"))).stdout, "200");
  await eventually(async () => (await rowCount(page)) === 1);
  // The live tunnel events carry no TLS interception verdict; the stored session does.
  await page.reload();
  await eventually(async () => (await rowCount(page)) === 1);
  await page.getByTestId("session-row").first().click();
  const guide = page.getByTestId("decrypt-guide");
  await guide.waitFor();
  assert.match(await guide.innerText(), /HTTPS 内容未解密/);
  assert.match(await guide.innerText(), /当前只建立了 CONNECT 隧道/);
  await page.getByTestId("decrypt-guide-status").waitFor();
  assert.match(await page.getByTestId("decrypt-guide-status").innerText(), /MITM 未开启/);
  assert.equal(await page.getByTestId("decrypt-guide-fix").innerText(), "开启 HTTPS 解密");

  // Interception on, Kestrow's root trusted by the client (--cacert) and by the trust check.
  const root = join(kestrow.home, ".kestrow", "certs", "root_ca.crt");
  await eventually(() => existsSync(root));
  appendFileSync(kestrow.bundle, readFileSync(root));
  const config = await ipc("get_config");
  await ipc("update_config", { config: { ...config, enable_mitm: true } });
  const bundle = kestrow.bundle;
  assert.equal(
    (await curl(`https://127.0.0.1:${secure}/shop/cart?item=7`, "--cacert", bundle, "-H", "Cookie: sid=abc; theme=dark")).stdout,
    "200",
  );
  const row = page.getByTestId("session-row").filter({ hasText: "/shop/cart" });
  await row.waitFor();
  await eventually(async () => (await row.locator("[data-column=status]").innerText()) === "200");
  await row.click();

  const request = page.getByTestId("detail-request");
  const response = page.getByTestId("detail-response");
  await page.getByTestId("detail-request-tab-headers").click();
  await page.getByTestId("detail-response-tab-headers").click();
  await eventually(async () => /sid=abc/.test(await request.innerText()));
  assert.match(await request.innerText(), /User-Agent\s+curl/);
  assert.match(await response.innerText(), /Content-Type\s+text\/plain/);
  assert.match(await response.innerText(), /Set-Cookie\s+seen=1; Path=\/; HttpOnly/);

  await page.getByTestId("detail-request-tab-cookies").click();
  assert.match(await page.getByTestId("cookie-viewer-request").innerText(), /theme\s+dark/);
  await page.getByTestId("detail-response-tab-cookies").click();
  assert.match(await page.getByTestId("cookie-viewer-response").innerText(), /seen\s+1\s+-\s+\/\s+-\s+HttpOnly/);

  await page.getByTestId("detail-response-tab-tls").click();
  const tls = await page.getByTestId("tls-viewer").innerText();
  assert.match(tls, /Version\s+TLSv1_[23]/);
  assert.match(tls, /Cipher\s+TLS\S+/);

  await page.getByTestId("detail-response-tab-timing").click();
  const stages = await page.getByTestId("timing-viewer").locator(".timing-row:not(.timing-total)").evaluateAll((rows) =>
    rows.map((r) => Number(r.dataset.ms)),
  );
  const total = Number(await page.getByTestId("timing-total").getAttribute("data-ms"));
  const duration = await row.locator("[data-column=duration]").innerText();
  const sum = stages.reduce((a, b) => a + b, 0);
  assert.equal(stages.length, 5);
  assert.ok(total > 0, `total ${total}`);
  assert.ok(Math.abs(sum - total) <= 1, `stages ${stages} add up to ${sum}, the total is ${total}`);
  const shownMs = duration.endsWith("ms") ? Number(duration.slice(0, -2)) : Number(duration.slice(0, -1)) * 1000;
  assert.ok(Math.abs(shownMs - total) <= (duration.endsWith("ms") ? 0.001 : 5), `row duration ${duration}, total ${total}`);
  assert.deepEqual(page.errors, []);
});

test("moving the detail panel to the side and resizing it survives a reload", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("view-home").waitFor();
  await curl(`http://127.0.0.1:${port(plainOrigin)}/layout`);
  await page.getByTestId("session-row").first().click();
  const layout = page.getByTestId("main-layout");
  assert.equal(await layout.getAttribute("data-placement"), "bottom");
  await page.getByTestId("detail-placement-toggle").click();
  await eventually(async () => (await layout.getAttribute("data-placement")) === "right");

  const detailWidth = () => page.locator("[data-panel-id=detail]").evaluate((el) => el.getBoundingClientRect().width);
  const centreWidth = () => page.locator("[data-panel-id=centre]").evaluate((el) => el.getBoundingClientRect().width);
  const before = (await detailWidth()) / (await centreWidth());
  assert.ok(Math.abs(before - 0.3) < 0.02, `detail share ${before}`);
  const storedSizes = () =>
    page.evaluate(() => Object.entries(localStorage).filter(([key]) => key.includes("kestrow:panes:right")).map(([, value]) => value).join());
  const sizesBefore = await storedSizes();
  const handle = await page.getByTestId("detail-resize-handle").boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x - 150, handle.y + handle.height / 2, { steps: 8 });
  await page.mouse.up();
  const resized = (await detailWidth()) / (await centreWidth());
  assert.ok(resized > before + 0.05, `detail share after the drag ${resized}`);
  // The new sizes are stored a moment after the drag ends.
  await eventually(async () => (await storedSizes()) !== sizesBefore);
  // Saving is debounced: let the last write of the drag land before reloading.
  let settled;
  await eventually(async () => {
    const now = await storedSizes();
    const same = now === settled;
    settled = now;
    if (!same) await page.waitForTimeout(300);
    return same;
  });

  await page.reload();
  await page.getByTestId("main-layout").waitFor();
  assert.equal(await page.getByTestId("main-layout").getAttribute("data-placement"), "right");
  await eventually(async () => Math.abs((await detailWidth()) / (await centreWidth()) - resized) < 0.01);
  assert.deepEqual(page.errors, []);
});

test("the sidebar shows a cached site icon or the host's letter; header filters narrow the rows by URL part and size", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const icons = join(kestrow.home, ".cache", "kestrow", "domain-favicons");
  mkdirSync(icons, { recursive: true });
  writeFileSync(join(icons, `${createHash("md5").update("localhost").digest("hex")}.png`), ICON_PNG);
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  const plain = port(plainOrigin);
  for (const url of [`http://localhost:${plain}/alpha/one`, `http://127.0.0.1:${plain}/alpha/missing`, `http://127.0.0.1:${plain}/beta/big`]) {
    await curl(url);
  }
  await eventually(async () => (await rowCount(page)) === 3);

  const icon = sidebarRow(page, "localhost").getByTestId("domain-favicon");
  await eventually(async () => (await icon.evaluate((image) => image.complete && image.naturalWidth).catch(() => 0)) === 1);
  assert.match(await icon.getAttribute("src"), /^\/asset\?path=.*domain-favicons/);
  // Nothing serves an icon for the other host: its row keeps the letter tile.
  await eventually(async () => (await sidebarRow(page, "127.0.0.1").getByTestId("letter-tile").innerText().catch(() => "")) === "1");

  await page.getByTestId("header-filter-url").click();
  const urlFilter = page.getByTestId("header-filter-url-popover");
  await urlFilter.locator("[data-title=路径]").getByRole("menuitemcheckbox", { name: /\/alpha\/missing/ }).click();
  await eventually(async () => (await rowCount(page)) === 1);
  await shoot(page, "url-filter");
  await urlFilter.getByRole("button", { name: "清除全部" }).click();
  await eventually(async () => (await rowCount(page)) === 3);
  await page.getByTestId("header-filter-url").click();
  await urlFilter.waitFor({ state: "detached" });

  await page.getByTestId("header-filter-size").click();
  await page.getByTestId("header-filter-size-popover").getByRole("button", { name: "> 100KB" }).click();
  await eventually(async () => (await rowCount(page)) === 1);
  assert.match(await page.getByTestId("session-row").first().locator("[data-column=url]").innerText(), /\/beta\/big/);
  assert.equal(await page.getByTestId("header-filter-size").getAttribute("data-active"), "true");
  await page.keyboard.press("Escape");
  await page.getByTestId("header-filter-size-popover").waitFor({ state: "detached" });
  await page.getByTestId("sidebar-clear-all").click();
  await eventually(async () => (await rowCount(page)) === 3);
  await page.getByTestId("session-row").first().click();
  await shoot(page, "sidebar-and-status-bar");
  assert.deepEqual(page.errors, []);
});

test("a request held at a breakpoint shows its countdown in the detail panel; once through, the status bar shows the rule's chip", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await ipc("update_forward_rules_config", {
    rules: [
      {
        id: "hold",
        description: "hold",
        enabled: true,
        match: { domains: [{ type: "exact", value: "localhost" }] },
        actions: [{ type: "breakpoint", id: "hold-bp", mode: "request", timeoutSec: 30 }],
      },
    ],
  });
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  const held = curl(`http://localhost:${port(plainOrigin)}/held`);
  const row = page.getByTestId("session-row").filter({ hasText: "/held" });
  await row.waitFor();
  // The hit brings up the breakpoint window over the main window; closed, the hit still waits.
  await page.getByTestId("breakpoint-window").waitFor();
  await page.getByTestId("bp-close").click();
  await page.getByTestId("breakpoint-window").waitFor({ state: "detached" });
  await row.click();
  const countdown = page.getByTestId("detail-request").getByTestId("breakpoint-pending-text");
  await countdown.waitFor();
  assert.match(await countdown.innerText(), /^等待断点决策中 · \d+s$/);
  const first = Number(/(\d+)s$/.exec(await countdown.innerText())[1]);
  assert.ok(first <= 30 && first > 20, `seconds left ${first}`);
  await eventually(async () => Number(/(\d+)s$/.exec(await countdown.innerText())[1]) < first, 4000);
  assert.equal(await page.getByTestId("detail-response").getByTestId("breakpoint-pending-text").count(), 0);
  await shoot(page, "breakpoint-countdown");

  const [hit] = await ipc("get_pending_breakpoint_hits");
  await ipc("resolve_breakpoint", { decision: { hit_id: hit.hit_id, action: "continue", patch: null } });
  assert.equal((await held).stdout, "200");
  await eventually(async () => (await countdown.count()) === 0);
  await eventually(async () => (await row.locator("[data-column=status]").innerText()) === "200");
  await page.getByTestId("status-rule-metric").first().waitFor();
  assert.equal(await page.getByTestId("status-rule-metric").first().innerText(), "请求断点");
  assert.deepEqual(page.errors, []);
});

test("quitting from the settings menu asks first while unsaved sessions are listed; cancel keeps Kestrow, confirm ends it with its clean-up", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  assert.equal(await curl(`http://127.0.0.1:${port(plainOrigin)}/unsaved`).then(({ stdout }) => stdout), "200");
  await eventually(async () => (await rowCount(page)) === 1);

  const quit = async () => {
    await page.getByTestId("settings-menu").click();
    await page.getByTestId("quit-app").click();
  };
  const dialog = page.getByRole("alertdialog");
  await quit();
  await dialog.getByText("您的记录请求/响应数据将会丢失。").waitFor();
  await shoot(page, "quit-dialog");
  await dialog.getByRole("button", { name: "取消" }).click();
  await dialog.waitFor({ state: "hidden" });
  // Still running: the interface answers.
  assert.equal((await ipc("get_recording_status")).ok, true);
  assert.deepEqual(page.errors, []);

  await quit();
  await dialog.getByRole("button", { name: "确认退出" }).click();
  const ended = await Promise.race([kestrow.exited(), new Promise((resolve) => setTimeout(() => resolve("still running"), 20000))]);
  assert.deepEqual(ended, { code: 0, signal: null }, kestrow.log());
  assert.match(kestrow.log(), /未保存记录已清理/);
});
