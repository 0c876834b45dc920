// The settings window against the built kestrow: the listen port it saves moves the proxy and
// stays after a restart; the shortcuts it records reach the main window.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { test } from "node:test";
import { KESTROW_BIN, freePort, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, openPage, portAccepts, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;

const current = withKestrowAndBrowser({ skip, viewport: { width: 1000, height: 800 } });

test("the port saved in settings moves the proxy and survives a restart", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const oldPort = current.kestrow.proxyPort;
  const newPort = await freePort();
  const page = await openPage(current.context, `${current.kestrow.url}#/settings`);
  const field = page.getByTestId("settings-port");
  await eventually(async () => (await field.inputValue()) === String(oldPort) && (await field.isEnabled()));
  await field.fill(String(newPort));
  await field.press("Enter");
  await page.getByText(`代理端口已更新为 ${newPort}`).first().waitFor();
  await eventually(() => portAccepts(newPort));
  assert.equal(await portAccepts(oldPort), false);
  assert.deepEqual(page.errors, []);
  await current.context.close();

  await current.kestrow.stop({ keepHome: true });
  current.kestrow = await startKestrow({ again: current.kestrow });
  current.context = await current.browser.newContext({ viewport: { width: 1000, height: 800 } });
  assert.equal((await current.kestrow.ipc("get_config")).port, newPort);
  await eventually(() => portAccepts(newPort));
  assert.equal(await portAccepts(oldPort), false);
  const again = await openPage(current.context, `${current.kestrow.url}#/settings`);
  await eventually(async () => (await again.getByTestId("settings-port").inputValue()) === String(newPort));
  assert.deepEqual(again.errors, []);
});

test("a shortcut recorded in settings is what the main window answers to", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const main = await openPage(current.context, current.kestrow.url);
  await main.getByTestId("view-home").waitFor();
  const settings = await openPage(current.context, `${new URL(current.kestrow.url).origin}/#/settings`);
  await settings.getByTestId("tab-shortcuts").click();
  const row = settings.getByTestId("shortcut-row-openDnsRules");
  await row.getByTestId("shortcut-record").click();
  await settings.keyboard.press("Control+Shift+Y");
  await eventually(async () => (await row.getByTestId("shortcut-binding").innerText()) === "Ctrl+Shift+Y");
  await eventually(() => current.kestrow.preferences()["shortcuts.openDnsRules"] === "Ctrl+Shift+Y");

  await main.bringToFront();
  await eventually(async () => {
    await main.keyboard.press("Control+Shift+Y");
    return main.getByTestId("rules-dialog").isVisible();
  });
  assert.equal(await main.getByTestId("rules-section-dns").getAttribute("data-active"), "true");
  assert.deepEqual([...main.errors, ...settings.errors], []);
});
