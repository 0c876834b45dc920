// The settings window against the built kestrow: the listen port it saves moves the proxy and
// stays after a restart; the shortcuts it records reach the main window.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { KESTROW_BIN, freePort, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage, portAccepts } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;

let browser;
let kestrow;
let context;

before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  if (skip) return;
  kestrow = await startKestrow();
  context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

test("the port saved in settings moves the proxy and survives a restart", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const oldPort = kestrow.proxyPort;
  const newPort = await freePort();
  const page = await openPage(context, `${kestrow.url}#/settings`);
  const field = page.getByTestId("settings-port");
  await eventually(async () => (await field.inputValue()) === String(oldPort) && (await field.isEnabled()));
  await field.fill(String(newPort));
  await field.press("Enter");
  await page.getByText(`代理端口已更新为 ${newPort}`).first().waitFor();
  await eventually(() => portAccepts(newPort));
  assert.equal(await portAccepts(oldPort), false);
  assert.deepEqual(page.errors, []);
  await context.close();

  await kestrow.stop({ keepHome: true });
  kestrow = await startKestrow({ again: kestrow });
  context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  assert.equal((await kestrow.ipc("get_config")).port, newPort);
  await eventually(() => portAccepts(newPort));
  assert.equal(await portAccepts(oldPort), false);
  const again = await openPage(context, `${kestrow.url}#/settings`);
  await eventually(async () => (await again.getByTestId("settings-port").inputValue()) === String(newPort));
  assert.deepEqual(again.errors, []);
});

test("a shortcut recorded in settings is what the main window answers to", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const main = await openPage(context, kestrow.url);
  await main.getByTestId("view-home").waitFor();
  const settings = await openPage(context, `${new URL(kestrow.url).origin}/#/settings`);
  await settings.getByTestId("tab-shortcuts").click();
  const row = settings.getByTestId("shortcut-row-openDnsRules");
  await row.getByTestId("shortcut-record").click();
  await settings.keyboard.press("Control+Shift+Y");
  await eventually(async () => (await row.getByTestId("shortcut-binding").innerText()) === "Ctrl+Shift+Y");
  await eventually(() => kestrow.preferences()["shortcuts.openDnsRules"] === "Ctrl+Shift+Y");

  await main.bringToFront();
  await eventually(async () => {
    await main.keyboard.press("Control+Shift+Y");
    return main.getByTestId("rules-dialog").isVisible();
  });
  assert.equal(await main.getByTestId("rules-section-dns").getAttribute("data-active"), "true");
  assert.deepEqual([...main.errors, ...settings.errors], []);
});
