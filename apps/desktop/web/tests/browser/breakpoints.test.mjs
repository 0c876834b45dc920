// The breakpoint window against the built kestrow: a rule with a request breakpoint holds real
// traffic from curl; the window shows the waiting hit, and what the user decides there reaches
// the origin (edited) or the client (aborted).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;
const ARTIFACTS = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
const run = promisify(execFile);

let browser;
let kestrow;
let context;
let origin;
let originPort;
/** What the origin received: method, path, headers and body of each request. */
let received = [];

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  origin = createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      received.push({ method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks).toString("utf8") });
      res.writeHead(200, { "content-type": "text/plain" });
      res.end(`origin ${req.url}`);
    });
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
  received = [];
  kestrow = await startKestrow();
  await kestrow.recordLoopback();
  await kestrow.ipc("upsert_forward_rule_config", {
    rule: {
      id: "pause",
      description: "pause loopback",
      enabled: true,
      match: { domain: { type: "exact", value: "127.0.0.1" }, path: { type: "wildcard", value: "/paused*" } },
      actions: [{ type: "breakpoint", id: "pause-breakpoint", mode: "request", timeoutSec: 60 }],
    },
  });
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const screenshot = async (page, name) => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `breakpoints-${name}.png`) });
};

/** curl through the proxy; resolves once the exchange ends with curl's exit code, the status and the body. */
function curl(path, extra = []) {
  const args = ["-sS", "--max-time", "60", "-w", "\n%{http_code}", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, ...extra, `http://127.0.0.1:${originPort}${path}`];
  const answer = ({ stdout }, exit) => {
    const cut = stdout.lastIndexOf("\n");
    return { exit, status: Number(stdout.slice(cut + 1)), body: stdout.slice(0, cut) };
  };
  return run("curl", args).then(
    (result) => answer(result, 0),
    (error) => answer(error, error.code),
  );
}

/** The stored row of the exchange to `path`, once it satisfies `done`. */
async function storedSession(path, done) {
  let found;
  await eventually(async () => {
    const { sessions } = await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 50 } });
    found = sessions.find((session) => session.url?.endsWith(path) && done(session));
    return found !== undefined;
  });
  return found;
}

const storedBody = async (sessionId, bodyType) =>
  Buffer.from(await kestrow.ipc("get_session_body", { sessionId, bodyType })).toString("utf8");

const headerValue = (headers, name) => Object.entries(headers ?? {}).find(([key]) => key.toLowerCase() === name)?.[1];

async function waitingHit(page, path) {
  const window = page.getByTestId("breakpoint-window");
  await window.waitFor({ timeout: 20000 });
  const card = window.locator('[data-testid="bp-hit"]', { hasText: path });
  await card.waitFor({ timeout: 20000 });
  return { window, card };
}

/** Replaces an editor's text by typing, as a user would. */
async function typeInto(editor, text, { append = false } = {}) {
  const content = editor.locator(".cm-content");
  await content.waitFor();
  await content.click();
  await editor.page().keyboard.press(append ? "Control+End" : "Control+a");
  await editor.page().keyboard.type(text);
}

test("a held request is edited in the window and reaches the origin as edited", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  const answer = curl("/paused/edit", ["-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", "original body"]);
  const { window, card } = await waitingHit(page, "/paused/edit");
  assert.equal(received.length, 0, "the origin heard nothing while the request waits");
  await window.getByText("请求断点", { exact: true }).first().waitFor();
  assert.match(await card.innerText(), /Method POST/);
  assert.equal(await window.getByTestId("bp-count").innerText(), "待处理断点, 共 1 条");

  const headers = window.getByTestId("bp-headers");
  const body = window.getByTestId("bp-body");
  await eventually(async () => (await body.locator(".cm-content").innerText()).includes("original body"), 15000);
  assert.match(await headers.locator(".cm-content").innerText(), /Content-Type: text\/plain/);
  await typeInto(headers, "\nX-Edited: yes", { append: true });
  await typeInto(body, "edited body");
  await screenshot(page, "edited");

  await window.getByTestId("bp-submit").click();
  assert.deepEqual(await answer, { exit: 0, status: 200, body: "origin /paused/edit" });
  assert.equal(received.length, 1);
  assert.equal(received[0].headers["x-edited"], "yes");
  assert.equal(received[0].body, "edited body");
  assert.equal(received[0].headers["content-length"], String("edited body".length));

  // The resolved hit leaves the window.
  await window.getByText("暂无断点").waitFor();
  await screenshot(page, "resolved");

  // The stored exchange is the one that reached the origin.
  const stored = await storedSession("/paused/edit", (row) => row.status_code === 200);
  const detail = await kestrow.ipc("get_session_detail", { sessionId: stored.id });
  assert.equal(headerValue(detail.request_headers, "x-edited"), "yes");
  assert.equal(await storedBody(stored.id, "Request"), "edited body");
  assert.deepEqual(page.errors, []);
});

test("a held answer is edited in the window and reaches the client as edited", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await kestrow.ipc("upsert_forward_rule_config", {
    rule: {
      id: "hold-answer",
      description: "hold loopback answers",
      enabled: true,
      match: { domain: { type: "exact", value: "127.0.0.1" }, path: { type: "wildcard", value: "/answer*" } },
      actions: [{ type: "breakpoint", id: "answer-breakpoint", mode: "response", timeoutSec: 60 }],
    },
  });
  const page = await openPage(context, kestrow.url);
  const answer = curl("/answer/one");
  const { window } = await waitingHit(page, "/answer/one");
  await window.getByText("响应断点", { exact: true }).first().waitFor();
  assert.deepEqual(received.map((request) => request.path), ["/answer/one"], "the origin answered; its answer waits");
  const status = window.getByTestId("bp-status");
  await eventually(async () => (await status.inputValue()) === "200");
  await status.fill("418");
  await window.getByTestId("bp-status-message").fill("Teapot");
  const body = window.getByTestId("bp-body");
  await eventually(async () => (await body.locator(".cm-content").innerText()).includes("origin /answer/one"), 15000);
  await typeInto(body, "changed answer");
  await screenshot(page, "answer-edited");

  await window.getByTestId("bp-submit").click();
  assert.deepEqual(await answer, { exit: 0, status: 418, body: "changed answer" });
  await window.getByText("暂无断点").waitFor();
  const stored = await storedSession("/answer/one", (row) => row.status_code === 418);
  assert.equal(await storedBody(stored.id, "Response"), "changed answer");
  assert.deepEqual(page.errors, []);
});

test("several requests wait at once; an aborted one never reaches the origin", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  const first = curl("/paused/first");
  const { window } = await waitingHit(page, "/paused/first");
  const second = curl("/paused/second");
  await waitingHit(page, "/paused/second");
  assert.equal(await window.getByTestId("bp-count").innerText(), "待处理断点, 共 2 条");
  await screenshot(page, "two-waiting");

  // The first one stays selected; abort it from the menu.
  assert.match(await window.getByTestId("bp-url").innerText(), /\/paused\/first/);
  await window.getByTestId("bp-more").click();
  await page.getByTestId("bp-abort").click();
  // The proxy answers the aborted exchange itself, and records why.
  assert.deepEqual(await first, { exit: 0, status: 499, body: "aborted by breakpoint" });
  assert.equal(received.length, 0);
  await eventually(async () => {
    const { sessions } = await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 50 } });
    const row = sessions.find((session) => session.url?.endsWith("/paused/first"));
    return row !== undefined && JSON.stringify(row).includes("BP_ABORT_REQUEST|断点手动中止（request）");
  });
  await eventually(async () => (await window.getByTestId("bp-hit").count()) === 1);
  assert.match(await window.getByTestId("bp-url").innerText(), /\/paused\/second/);

  // The other goes on unchanged.
  await window.getByTestId("bp-more").click();
  await page.getByTestId("bp-continue").click();
  assert.deepEqual(await second, { exit: 0, status: 200, body: "origin /paused/second" });
  assert.deepEqual(received.map((request) => request.path), ["/paused/second"]);
  await window.getByText("暂无断点").waitFor();
  assert.deepEqual(page.errors, []);
});
