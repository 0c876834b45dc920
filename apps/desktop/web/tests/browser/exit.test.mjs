// Quitting against the built kestrow: the quit question reaches the main window even when it opens
// after the request, only the main window asks, and once Kestrow has ended the page says so.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { KESTROW_BIN } from "../support/kestrowProgram.mjs";
import { eventually, openPage, withKestrowAndBrowser } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;

const current = withKestrowAndBrowser({ skip, viewport: { width: 1280, height: 800 } });
let origin;
before(async () => {
  origin = createServer((req, res) => res.end(`hello ${req.url}`));
  await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
});
after(() => origin?.close());

const launch = (hash = "#/") => `${current.kestrow.url}${hash}`;
const QUESTION = "您的记录请求/响应数据将会丢失。";

/** One unsaved session recorded through the proxy, so that quitting has something to ask about. */
async function recordOne() {
  await current.kestrow.recordLoopback();
  const { stdout } = await run("curl", ["-sS", "-o", "/dev/null", "-w", "%{http_code}", "-x", `http://127.0.0.1:${current.kestrow.proxyPort}`, `http://127.0.0.1:${origin.address().port}/unsaved`]);
  assert.equal(stdout, "200");
  await eventually(async () => (await current.kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 1 } })).total === 1);
}

test("an exit asked while no page is open is asked by the page that opens; 确认退出 ends Kestrow and the page says so", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await recordOne();
  assert.equal(await current.kestrow.ipc("request_exit"), null);
  await eventually(() => current.kestrow.log().includes("No interface window 'main' is listening for 'app-exit-requested'"));

  const page = await openPage(current.context, launch());
  const question = page.getByRole("alertdialog");
  await question.getByText(QUESTION).waitFor({ timeout: 20000 });
  const dir = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(dir, { recursive: true });
  const shot = join(dir, "kestrow-exit-question.png");
  await page.screenshot({ path: shot });
  assert.ok(statSync(shot).size > 10000);

  // Until the exit the page works without errors; after it, its calls fail as they must.
  assert.deepEqual(page.errors, []);
  await question.getByRole("button", { name: "确认退出" }).click();
  assert.deepEqual(await current.kestrow.exited(), { code: 0, signal: null });
  const exited = page.getByTestId("app-exited");
  await exited.waitFor({ timeout: 20000 });
  assert.match(await exited.innerText(), /Kestrow 已退出/);
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  // It covers the window: the toolbar's "未连接 Kestrow" is not what the user reads.
  assert.ok(await page.evaluate(() => document.elementFromPoint(window.innerWidth - 40, 20)?.closest('[data-testid="app-exited"]') != null));
});

test("two main tabs both ask; 确认退出 in one ends Kestrow and both say so", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const tabs = await twoMainTabsAskedToExit();
  await tabs[0].getByRole("alertdialog").getByRole("button", { name: "确认退出" }).click();
  assert.deepEqual(await current.kestrow.exited(), { code: 0, signal: null });
  for (const tab of tabs) {
    const exited = tab.getByTestId("app-exited");
    await exited.waitFor({ timeout: 20000 });
    assert.match(await exited.innerText(), /Kestrow 已退出/);
    assert.equal(await tab.getByRole("alertdialog").count(), 0);
  }
  const dir = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(dir, { recursive: true });
  const shot = join(dir, "kestrow-exit-other-tab.png");
  await tabs[1].screenshot({ path: shot });
  assert.ok(statSync(shot).size > 10000);
});

test("two main tabs both ask; 取消 in one closes the question in both, and Kestrow goes on", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const tabs = await twoMainTabsAskedToExit();
  await tabs[1].getByRole("alertdialog").getByRole("button", { name: "取消" }).click();
  for (const tab of tabs) await tab.getByRole("alertdialog").waitFor({ state: "detached", timeout: 20000 });
  assert.equal(await current.kestrow.ipc("get_proxy_paused"), false);
  for (const tab of tabs) assert.deepEqual(tab.errors, []);
});

/**
 * After one recorded request, two main tabs (the tray opens one on every "显示 Kestrow 主窗口", so two
 * are common), both connected and both showing the exit question that Kestrow was asked for.
 */
async function twoMainTabsAskedToExit() {
  await recordOne();
  const tabs = [];
  for (let i = 0; i < 2; i += 1) {
    const tab = await openPage(current.context, launch());
    await tab.getByTestId("view-home").waitFor();
    tabs.push(tab);
  }
  await eventually(() => (current.kestrow.log().match(/Interface window 'main' connected/g) ?? []).length === 2);
  await current.kestrow.ipc("request_exit");
  for (const tab of tabs) await tab.getByRole("alertdialog").getByText(QUESTION).waitFor({ timeout: 20000 });
  return tabs;
}

/** The messages of a bridge frame (one, or a packed array); none for a frame that is not JSON. */
function bridgeMessages(frame) {
  try {
    const parsed = JSON.parse(String(frame));
    return Array.isArray(parsed) ? parsed : [parsed];
  } catch {
    return [];
  }
}

test("a quit asked while the main window is connected but not listening yet reaches it once, when it listens", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await recordOne();
  // The main window's socket, its "listen" for the question held back until Kestrow has asked: the
  // window is connected and its page still loading, as far as Kestrow can tell.
  const held = [];
  const heldIds = new Set();
  let holding = true;
  let listenAnswered = false;
  let questions = 0;
  await current.context.routeWebSocket(/\/bridge/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((frame) => {
      const [call] = bridgeMessages(frame);
      if (holding && call?.cmd === "plugin:event|listen" && call.args?.event === "app-exit-requested") {
        heldIds.add(call.id);
        held.push(() => server.send(frame));
      } else {
        server.send(frame);
      }
    });
    server.onMessage((frame) => {
      for (const message of bridgeMessages(frame)) {
        if (message?.event === "app-exit-requested") questions += 1;
        if (heldIds.has(message?.id)) listenAnswered = true;
      }
      ws.send(frame);
    });
  });
  const main = await openPage(current.context, launch());
  await main.getByTestId("view-home").waitFor();
  await eventually(() => held.length > 0);

  assert.equal(await current.kestrow.ipc("request_exit"), null);
  await eventually(() => current.kestrow.log().includes("No interface window 'main' is listening for 'app-exit-requested'"));
  holding = false;
  for (const send of held.splice(0)) send();
  // Kestrow hands over what it kept before it answers the listen: by then every copy has come.
  await eventually(() => listenAnswered);
  await main.getByRole("alertdialog").getByText(QUESTION).waitFor({ timeout: 20000 });
  assert.equal(questions, 1);
  await main.getByRole("button", { name: "取消" }).click();
  assert.deepEqual(main.errors, []);
});

test("a tab on an address without a view is no main window: only the main window asks", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await recordOne();
  const stray = [];
  for (const hash of ["#/nope/deep", "#/rules"]) {
    const tab = await openPage(current.context, launch(hash));
    await tab.getByTestId("view-unknown-route").waitFor();
    stray.push(tab);
  }
  await eventually(() => current.kestrow.log().includes("Interface window 'unknown-route' connected"));
  const main = await openPage(current.context, launch());
  await main.getByTestId("view-home").waitFor();
  await eventually(() => current.kestrow.log().includes("Interface window 'main' connected"));

  await current.kestrow.ipc("request_exit");
  await main.getByRole("alertdialog").getByText(QUESTION).waitFor({ timeout: 20000 });
  for (const tab of stray) assert.equal(await tab.getByRole("alertdialog").count(), 0, tab.url());
  assert.equal((current.kestrow.log().match(/Interface window 'main' connected/g) ?? []).length, 1);
  await main.getByRole("button", { name: "取消" }).click();
  assert.equal(await current.kestrow.ipc("get_proxy_paused"), false);
  for (const page of [main, ...stray]) assert.deepEqual(page.errors, [], page.url());
});
