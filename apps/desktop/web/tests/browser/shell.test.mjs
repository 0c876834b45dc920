// The built page in headless Chromium against a fake Kestrow speaking the bridge protocol.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { eventually, openPage, withFakeKestrowAndBrowser } from "./support.mjs";

const current = withFakeKestrowAndBrowser({ viewport: { width: 1280, height: 800 } });

const store = () => current.fake.state.store;
const themeRoot = (page) => page.locator(".radix-themes").first();

test("the first screen loads with its title, the frame and no console errors", async () => {
  const page = await openPage(current.context, `${current.fake.url}?token=launch-secret#/`);
  await page.getByTestId("view-home").waitFor();
  assert.equal(await page.title(), "Kestrow Desktop");
  await page.getByTestId("session-table").waitFor();
  // The launch token leaves the address bar at once.
  assert.ok(!page.url().includes("launch-secret"), page.url());
  const dir = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "first-screen.png") });
  assert.deepEqual(page.errors, []);
});

test("the main window lists the sessions recorded from the real program, from storage and from its events", async () => {
  const recorded = JSON.parse(readFileSync(new URL("../support/recorded/replies.json", import.meta.url), "utf8"));
  const ids = recorded.replies.list_sessions.sessions.map((session) => session.id);
  assert.equal(ids.length, 2);
  const page = await openPage(current.context, `${current.fake.url}#/`);
  const rows = page.getByTestId("session-row");
  await eventually(async () => (await rows.count()) === ids.length);
  const shown = await rows.evaluateAll((elements) => elements.map((row) => row.dataset.sessionId));
  assert.deepEqual(shown, ids);
  assert.equal(await rows.first().locator("[data-column=status]").innerText(), "200");
  assert.ok((await rows.first().locator("[data-column=url]").innerText()).endsWith("/recorded/two"));
  assert.deepEqual(page.errors, []);
});

test("appearance and language persist across a reload through the native store", async () => {
  const page = await openPage(current.context, `${current.fake.url}#/settings`);
  await page.getByTestId("tab-appearance").click();
  await page.getByTestId("theme-dark").click();
  await page.getByTestId("language-select").click();
  await page.getByTestId("language-fr").click();
  const tabLabel = () => page.getByTestId("tab-appearance").innerText();
  await eventually(async () => (await tabLabel()) === "Apparence");
  await eventually(() => store().get("appearance.theme") === "dark" && store().get("appearance.language") === "fr");

  // Only the native store remembers now: the theme switcher's own key goes away.
  await page.evaluate(() => localStorage.removeItem("theme"));
  await page.reload();
  await eventually(async () => (await tabLabel()) === "Apparence");
  await eventually(async () => (await themeRoot(page).getAttribute("class"))?.includes("dark"));
  assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
  assert.deepEqual(page.errors, []);
});

test("the toolbar's switch pauses and resumes the proxy on the native side", async () => {
  const page = await openPage(current.context, `${current.fake.url}#/`);
  const state = page.getByTestId("proxy-state");
  await eventually(async () => (await state.getAttribute("data-running")) === "true");

  await page.getByTestId("proxy-toggle").click();
  await eventually(async () => current.fake.state.paused === true);
  await eventually(async () => (await state.getAttribute("data-paused")) === "true");
  await page.getByText("代理已暂停").first().waitFor();

  await page.getByTestId("proxy-toggle").click();
  await eventually(async () => current.fake.state.paused === false);
  await eventually(async () => (await state.getAttribute("data-paused")) === "false");
  await page.getByText("代理已开启").first().waitFor();
  assert.equal(current.fake.state.running, true);
  assert.ok(!current.fake.state.calls.some((c) => c.cmd === "stop_proxy"), "the toolbar never stops the proxy");
  assert.deepEqual(page.errors, []);
});

test("a second window receives a broadcast preference change", async () => {
  const main = await openPage(current.context, `${current.fake.url}#/`);
  await main.getByTestId("view-home").waitFor();
  const settings = await openPage(current.context, `${current.fake.url}#/settings`);
  await settings.getByTestId("tab-appearance").click();
  await settings.getByTestId("font-extra-large").click();

  await eventually(async () => (await themeRoot(main).getAttribute("data-scaling")) === "110%");
  assert.ok(main.lines.some((line) => line.startsWith("main Received preferences update from another window:")));
  assert.equal(store().get("appearance.fontSize"), "extra-large");
  assert.deepEqual([...main.errors, ...settings.errors], []);
});

test("after the bridge drops, the page reconnects and commands work again", async () => {
  const page = await openPage(current.context, `${current.fake.url}#/`);
  const state = page.getByTestId("proxy-state");
  await eventually(async () => (await state.getAttribute("data-running")) === "true");
  current.fake.dropSockets();
  await page.getByTestId("proxy-toggle").click();
  // The pause made while the bridge was down reaches Kestrow once the page has reconnected.
  await eventually(async () => current.fake.state.paused === true);
  await eventually(async () => (await state.getAttribute("data-paused")) === "true");
});

test("the settings window opens at its route and a second open reuses it", async () => {
  const main = await openPage(current.context, `${current.fake.url}#/`);
  await main.getByTestId("view-home").waitFor();
  await main.getByTestId("settings-menu").click();
  const [popup] = await Promise.all([main.waitForEvent("popup"), main.getByTestId("open-settings").click()]);
  await popup.getByTestId("view-settings").waitFor();
  assert.ok(popup.url().endsWith("#/settings"), popup.url());
  assert.equal(await popup.evaluate(() => window.name), "settings");
  await popup.getByText("当前版本: v0.5.2").waitFor();

  await main.getByTestId("settings-menu").click();
  await main.getByTestId("open-settings").click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(current.context.pages().length, 2);
  assert.ok(main.lines.includes("Webview created"));
});

test("one Escape closes the connect center, each time it is opened", async () => {
  const page = await openPage(current.context, `${current.fake.url}?token=launch-secret#/`);
  await page.getByTestId("view-home").waitFor();
  for (const open of [() => page.getByTestId("open-connect-apps").click(), () => page.getByTestId("open-connect-apps").press("Enter")]) {
    await open();
    await page.getByTestId("connect-apps").waitFor();
    await page.keyboard.press("Escape");
    // Gone with the key press itself: the dialog does not wait for a closing animation to be drawn.
    assert.equal(await page.getByTestId("connect-apps").count(), 0);
  }
  assert.deepEqual(page.errors, []);
});
