// The live session list against the built kestrow: real traffic through its proxy (curl and a
// keep-alive client to a loopback origin), rows compared with what storage lists.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { Agent, createServer, request } from "node:http";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { promisify } from "node:util";
import WebSocket from "ws";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 180000;
const ARTIFACTS = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");

let browser;
let kestrow;
let context;
let origin;
let originPort;

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  origin = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/plain" });
    res.end(`hello ${req.url}`);
  });
  await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
  originPort = origin.address().port;
});
after(async () => {
  await browser?.close();
  origin?.close();
});
beforeEach(async () => {
  if (skip) return;
  kestrow = await startKestrow();
  // The default bypass list tunnels loopback hosts untouched; these tests record them.
  await kestrow.recordLoopback();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const interfaceOrigin = () => new URL(kestrow.url).origin;

const ipc = (command, args) => kestrow.ipc(command, args);

const curl = (path) =>
  run("curl", ["-sS", "-o", "/dev/null", "-w", "%{http_code}", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, `http://127.0.0.1:${originPort}${path}`]);

/**
 * Keep-alive GETs through the proxy, `parallel` at a time, to `pathOf(n)` for the n-th, while `more(n)`
 * holds. The Host line names the origin, as a proxy client's does (Node's own default would name
 * the proxy, which then answers for itself).
 */
async function sendThroughProxy(more, { parallel = 8, pathOf = (n) => `/load/${n}` } = {}) {
  const agent = new Agent({ keepAlive: true, maxSockets: parallel });
  let next = 0;
  const one = (n) =>
    new Promise((resolve, reject) => {
      const req = request({ host: "127.0.0.1", port: kestrow.proxyPort, path: `http://127.0.0.1:${originPort}${pathOf(n)}`, headers: { host: `127.0.0.1:${originPort}` }, agent }, (res) => {
        res.resume();
        res.on("end", () => (res.statusCode === 200 ? resolve() : reject(new Error(`request ${n}: status ${res.statusCode}`))));
      });
      req.on("error", reject);
      req.end();
    });
  await Promise.all(Array.from({ length: parallel }, async () => {
    while (more(next)) await one(next++);
  }));
  agent.destroy();
  return next;
}

/** Every row of the virtual table, in order, read by scrolling through it. */
function tableRows(page) {
  return page.evaluate(async () => {
    const body = document.querySelector("[data-testid=session-table-body]");
    const rows = new Map();
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let top = 0; ; top += body.clientHeight / 2) {
      body.scrollTop = top;
      await frame();
      for (const row of document.querySelectorAll("[data-testid=session-row]")) rows.set(Number(row.dataset.index), row.dataset.sessionId);
      if (top >= body.scrollHeight) break;
    }
    return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, id]) => id);
  });
}

async function storedIds(count) {
  const ids = [];
  for (let page = 1; ids.length < count; page += 1) {
    const { sessions } = await ipc("list_sessions", { filter: { page, page_size: 200 } });
    if (!sessions.length) break;
    ids.push(...sessions.map((s) => s.id));
  }
  return ids.slice(0, count);
}

test("a curl through the proxy adds its row within a second, bold until clicked, and a reload shows it from storage", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  assert.equal((await curl("/hello?x=1")).stdout, "200");
  const row = page.getByTestId("session-row").first();
  await row.waitFor({ timeout: 1000 });
  await eventually(async () => (await row.locator("[data-column=status]").innerText()) === "200", 1000);
  assert.equal(await row.locator("[data-column=method]").innerText(), "GET");
  assert.equal(await row.locator("[data-column=url]").innerText(), `http://127.0.0.1:${originPort}/hello?x=1`);
  assert.equal(await row.getAttribute("data-unread"), "true");
  await row.click();
  await eventually(async () => (await row.getAttribute("data-unread")) === "false");

  const [stored] = await storedIds(1);
  assert.equal(await row.getAttribute("data-session-id"), stored);
  await page.reload();
  const again = page.getByTestId("session-row").first();
  await again.waitFor();
  assert.equal(await again.getAttribute("data-session-id"), stored);
  assert.equal(await again.locator("[data-column=status]").innerText(), "200");
  assert.equal(await again.getAttribute("data-unread"), "false");
  assert.deepEqual(page.errors, []);
});

test("a stored session opened in the detached request view shows its headers and body, with the main window's tabs", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const main = await openPage(context, kestrow.url);
  await main.getByText("正在等待请求...").waitFor();
  await run("curl", ["-sS", "-o", "/dev/null", "-H", "X-Probe: detached", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, `http://127.0.0.1:${originPort}/detached?x=1`]);
  await eventually(async () => (await ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total === 1);
  const [id] = await storedIds(1);
  const row = main.getByTestId("session-row").first();
  await row.click();
  const tabLook = (page) =>
    page.getByTestId("detail-request-tab-headers").evaluate((tab) => {
      const style = getComputedStyle(tab);
      return { radius: style.borderTopLeftRadius, border: style.borderTopStyle, size: style.fontSize, background: style.backgroundColor, color: style.color };
    });
  const mainTabs = await tabLook(main);

  const page = await openPage(context, `${interfaceOrigin()}/#/request/${id}/detach`);
  await page.getByTestId("view-detached-request").waitFor();
  const request = page.getByTestId("detail-request");
  await request.getByTestId("header-viewer-request").waitFor();
  assert.match(await request.innerText(), /X-Probe\s+detached/);
  const response = page.getByTestId("detail-response");
  assert.match(await response.getByTestId("header-viewer-response").innerText(), /Content-Type\s+text\/plain/);
  assert.equal(await page.getByText("无头部信息").count(), 0);
  assert.deepEqual(await tabLook(page), mainTabs);

  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, "detached-request-headers.png") });
  await page.getByTestId("detail-response-tab-body").click();
  await response.getByText("hello /detached?x=1").waitFor();
  assert.deepEqual([...main.errors, ...page.errors], []);
});

test("2,500 requests: the table holds 2,000 rows; after a reload scrolling pages older ones in from storage, row for row", { skip, timeout: 2 * TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  const table = page.getByTestId("session-table");
  await page.getByText("正在等待请求...").waitFor();
  await sendThroughProxy((n) => n < 2500);
  await eventually(async () => (await ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total === 2500, 30000);
  // The page applies the burst's events a frame at a time; on a busy machine that takes a while.
  await eventually(async () => (await table.getAttribute("data-row-count")) === "2000", 120000);

  await page.reload();
  await eventually(async () => (await table.getAttribute("data-row-count")) === "200");
  const body = page.getByTestId("session-table-body");
  await eventually(async () => {
    await body.evaluate((element) => {
      element.scrollTop = element.scrollHeight;
      element.dispatchEvent(new Event("scroll"));
    });
    return (await table.getAttribute("data-row-count")) === "2000";
  }, 60000);
  await page.getByText("已达到内存上限（2000），请筛选或清空以查看更多").waitFor();
  assert.deepEqual(await tableRows(page), await storedIds(2000));
  assert.deepEqual(page.errors, []);
});

test("under a flood the top of the list keeps up with the traffic", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  // Far more sessions a second than the page takes in: the native side drops events for it and the
  // page reads the newest rows from storage, again and again, while the traffic goes on.
  let flooding = true;
  const flood = sendThroughProxy(() => flooding, { parallel: 16, pathOf: () => `/flood?sent=${Date.now()}` });
  const ages = [];
  try {
    await new Promise((resolve) => setTimeout(resolve, 2000));
    for (const until = Date.now() + 8000; Date.now() < until; await new Promise((resolve) => setTimeout(resolve, 250))) {
      const top = await page.evaluate(() =>
        [...document.querySelectorAll("[data-testid=session-row]")]
          .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
          .map((row) => row.querySelector("[data-column=url]")?.textContent ?? "")
          .find((url) => url.includes("sent=")),
      );
      const sent = Number(/[?&]sent=(\d+)/.exec(top ?? "")?.[1]);
      ages.push(sent ? Date.now() - sent : Infinity);
    }
  } finally {
    flooding = false;
  }
  const sent = await flood;
  const stored = (await ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total;
  ages.sort((a, b) => a - b);
  const summary = `${sent} requests, ${stored} stored; ages of the top row (ms): ${ages.join(" ")}`;
  // The top row is never seconds behind: a stalled list showed the same rows for 4 to 8 s at a time.
  assert.ok(ages[Math.floor(ages.length / 2)] <= 1000, summary);
  assert.ok(ages[ages.length - 1] <= 3000, summary);
  assert.deepEqual(page.errors, []);
});

test("a hidden column stays hidden after a reload", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("column-header-url").click({ button: "right" });
  await page.getByTestId("column-toggle-url").click();
  await page.keyboard.press("Escape");
  await eventually(async () => (await page.getByTestId("column-header-url").count()) === 0);
  await page.reload();
  await page.getByTestId("column-header-status").waitFor();
  assert.equal(await page.getByTestId("column-header-url").count(), 0);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kestrow-column-config")));
  assert.equal(stored.find((c) => c.key === "url").visible, false);
  assert.deepEqual(page.errors, []);
});

test("with the proxy paused the table says so and its button resumes the proxy", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await ipc("set_proxy_paused", { paused: true });
  const page = await openPage(context, kestrow.url);
  await page.getByText("代理已暂停，当前不记录请求").waitFor();
  await page.getByTestId("resume-proxy").click();
  await eventually(async () => (await ipc("get_proxy_paused")) === false);
  await page.getByText("正在等待请求...").waitFor();
  assert.deepEqual(page.errors, []);
});

test("an exit request with unsaved sessions asks first; cancel keeps Kestrow running and the database intact", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("view-home").waitFor();
  assert.equal((await curl("/keep")).stdout, "200");
  await page.getByTestId("session-row").first().waitFor();

  // The native side announces an exit request to every window; a second window of the page's
  // kind sends the same event through its own bridge.
  const cookies = (await context.cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
  const socket = new WebSocket(`${interfaceOrigin().replace("http", "ws")}/bridge?label=settings`, {
    headers: { Cookie: cookies, Origin: interfaceOrigin() },
  });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  socket.send(JSON.stringify({ id: 1, cmd: "plugin:event|emit", args: { event: "app-exit-requested", payload: null } }));
  await page.getByText("您的记录请求/响应数据将会丢失。").waitFor();
  socket.close();
  await page.getByRole("button", { name: "取消" }).click();
  await eventually(async () => (await page.getByText("您的记录请求/响应数据将会丢失。").count()) === 0);

  // Still running, nothing deleted.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total, 1);
  const db = join(kestrow.home, ".kestrow", "db", "kestrow.db");
  assert.equal((await run("sqlite3", [db, "SELECT COUNT(*) FROM sessions"])).stdout.trim(), "1");
  assert.equal((await curl("/after")).stdout, "200");
  assert.deepEqual(page.errors, []);
});
