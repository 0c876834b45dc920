// The main window's toolbar against the built kestrow: pausing and resuming with real traffic,
// the listen port and scope as the system's sockets show them, and the in-app shortcuts.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { networkInterfaces } from "node:os";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { promisify } from "node:util";
import { KESTROW_BIN, freePort, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage, portAccepts } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;

let browser;
let kestrow;
let context;
let origin;
let originPort;

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  origin = createServer((req, res) => res.end(`hello ${req.url}`));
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
  await kestrow.recordLoopback();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const curl = async (path, port = kestrow.proxyPort) => {
  const { stdout } = await run("curl", ["-sS", "-x", `http://127.0.0.1:${port}`, `http://127.0.0.1:${originPort}${path}`]);
  return stdout;
};

/** The local addresses the system's listening TCP sockets on this port are bound to (from `ss`). */
async function listeningOn(port) {
  const { stdout } = await run("ss", ["-Hltn", `sport = :${port}`]);
  return stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => line.trim().split(/\s+/)[3].replace(/:\d+$/, ""));
}

const lanAddress = () =>
  Object.values(networkInterfaces())
    .flat()
    .find((item) => item && item.family === "IPv4" && !item.internal)?.address;

const rowUrls = (page) =>
  page.getByTestId("session-row").locator("[data-column=url]").allInnerTexts();

async function mainWindow() {
  const page = await openPage(context, kestrow.url);
  const state = page.getByTestId("proxy-state");
  await eventually(async () => (await state.getAttribute("data-running")) === "true");
  return { page, state };
}

test("a paused proxy passes traffic without recording it; resumed, it records again", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const { page, state } = await mainWindow();
  assert.equal(await curl("/before-pause"), "hello /before-pause");
  await eventually(async () => (await rowUrls(page)).some((url) => url.endsWith("/before-pause")));

  await page.getByTestId("proxy-toggle").click();
  await eventually(async () => (await state.getAttribute("data-paused")) === "true");
  assert.equal(await curl("/while-paused"), "hello /while-paused");

  await page.getByTestId("proxy-toggle").click();
  await page.getByTestId("confirm-dialog").getByRole("button", { name: "取消" }).click();
  await eventually(async () => (await state.getAttribute("data-paused")) === "false");
  assert.equal(await curl("/after-resume"), "hello /after-resume");
  // Rows arrive in order: once the later request shows, the paused one would have shown before it.
  await eventually(async () => (await rowUrls(page)).some((url) => url.endsWith("/after-resume")));
  const urls = await rowUrls(page);
  assert.ok(!urls.some((url) => url.endsWith("/while-paused")), urls.join("\n"));
  const { sessions } = await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 50 } });
  assert.ok(!sessions.some((session) => session.url?.endsWith("/while-paused")));
  assert.deepEqual(page.errors, []);
});

test("an invalid port is refused with its message and nothing changes", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const { page } = await mainWindow();
  await page.getByTestId("proxy-address").click();
  const field = page.getByTestId("proxy-port-input");
  for (const [text, message] of [
    ["0", "端口号需在 1 到 65535 之间"],
    ["65536", "端口号需在 1 到 65535 之间"],
    ["abc", "端口号需在 1 到 65535 之间"],
    ["  ", "请输入代理端口"],
  ]) {
    await field.fill(text);
    await field.press("Enter");
    await page.getByText(message).first().waitFor();
    await eventually(async () => (await field.inputValue()) === String(kestrow.proxyPort));
  }
  assert.equal((await kestrow.ipc("get_config")).port, kestrow.proxyPort);
  assert.ok(!kestrow.log().includes("update_config"), "no configuration update reached Kestrow");
  assert.equal(await portAccepts(kestrow.proxyPort), true);
  assert.deepEqual(page.errors, []);
});

test("the listen scope switch binds the proxy to loopback or to every interface", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const { page } = await mainWindow();
  const port = kestrow.proxyPort;
  const lan = lanAddress();
  await page.getByTestId("proxy-address").click();
  const localOnly = page.getByTestId("listen-local-only");

  // The test's Kestrow starts on loopback only.
  assert.equal(await localOnly.getAttribute("aria-checked"), "true");
  await localOnly.click();
  await page.getByText("允许局域网访问").first().waitFor();
  await eventually(async () => (await listeningOn(port)).some((address) => address === "0.0.0.0" || address === "*"));
  if (lan) assert.equal(await portAccepts(port, lan), true);

  await localOnly.click();
  await page.getByText("已限制为仅本机访问").first().waitFor();
  await eventually(async () => (await listeningOn(port)).join() === "127.0.0.1");
  if (lan) assert.equal(await portAccepts(port, lan), false);
  assert.equal(await curl("/local"), "hello /local");
  assert.deepEqual(page.errors, []);
});

test("the port saved from the toolbar moves the proxy", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const { page } = await mainWindow();
  const oldPort = kestrow.proxyPort;
  const newPort = await freePort();
  await page.getByTestId("proxy-address").click();
  await page.getByTestId("proxy-port-input").fill(String(newPort));
  await page.getByTestId("proxy-port-save").click();
  await page.getByText(`代理端口已更新为 ${newPort}`).first().waitFor();
  await eventually(async () => (await page.getByTestId("proxy-address").innerText()).endsWith(`:${newPort}`));
  assert.equal(await curl("/moved", newPort), "hello /moved");
  assert.equal(await portAccepts(oldPort), false);
  assert.deepEqual(page.errors, []);
});

test("the browser's own keys run the in-app shortcuts instead (Ctrl+R opens the rules, no reload)", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const { page } = await mainWindow();
  await page.evaluate(() => {
    window.__notReloaded = true;
  });
  await page.keyboard.press("Control+R");
  await page.getByTestId("rules-dialog").waitFor();
  assert.equal(await page.evaluate(() => window.__notReloaded), true);
  await page.keyboard.press("Escape");
  await page.getByTestId("rules-dialog").waitFor({ state: "detached" });
  await page.keyboard.press("Control+D");
  await page.getByTestId("rules-dialog").waitFor();
  assert.equal(await page.getByTestId("rules-section-dns").getAttribute("data-active"), "true");
  assert.deepEqual(page.errors, []);
});

test("on this machine the system proxy switch says why it cannot act and stays off", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const { page } = await mainWindow();
  const badge = page.getByTestId("system-proxy-badge");
  assert.equal(await badge.innerText(), "未开启系统代理");
  await badge.click();
  // Linux has no service the native side can switch: its answer is shown as it stands.
  await page.getByText("Failed to enable system proxy", { exact: false }).first().waitFor();
  await eventually(async () => (await badge.innerText()) === "未开启系统代理");
  assert.deepEqual(page.errors, []);
});
