// The page as the built kestrow serves it, in headless Chromium, against the real native side:
// the interface server, its bridge, the preference store and the proxy commands.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { KESTROW_BIN } from "../support/kestrowProgram.mjs";
import { eventually, openPage, portAccepts, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 90000;

const current = withKestrowAndBrowser({ skip, viewport: { width: 1280, height: 800 } });

/** The launch address (with its token) at a hash route; later pages of the context ride on the cookie. */
const launch = (hash = "#/") => `${current.kestrow.url}${hash}`;
const origin = () => new URL(current.kestrow.url).origin;
const themeRoot = (page) => page.locator(".radix-themes").first();

test("the first screen loads with the page's title, the frame and no console errors", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, launch());
  await page.getByTestId("view-home").waitFor();
  assert.equal(await page.title(), "Kestrow Desktop");
  await page.getByTestId("session-table").waitFor();
  const state = page.getByTestId("proxy-state");
  await eventually(async () => (await state.getAttribute("data-running")) === "true");
  // The token leaves the address bar; nothing of it reaches the page's storage or console.
  const token = new URL(current.kestrow.url).searchParams.get("token");
  assert.ok(token && !page.url().includes(token), page.url());
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.ok(!stored.includes(token), stored);
  assert.ok(!page.lines.some((line) => line.includes(token)));

  const dir = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(dir, { recursive: true });
  const shot = join(dir, "kestrow-first-screen.png");
  await page.screenshot({ path: shot });
  // The frame, not an error page: the toolbar and the session table are on screen.
  assert.ok(await page.getByText("Kestrow", { exact: true }).isVisible());
  assert.ok(await page.getByTestId("session-table").isVisible());
  assert.ok(statSync(shot).size > 10000, "the screenshot holds more than a blank page");
  assert.deepEqual(page.errors, []);
});

test("appearance and language persist across a reload through the native store", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, launch("#/settings"));
  await page.getByTestId("tab-appearance").click();
  await page.getByTestId("theme-dark").click();
  await page.getByTestId("language-select").click();
  await page.getByTestId("language-fr").click();
  const tabLabel = () => page.getByTestId("tab-appearance").innerText();
  await eventually(async () => (await tabLabel()) === "Apparence");
  // Saved by Kestrow into its preference file.
  await eventually(() => {
    const stored = current.kestrow.preferences();
    return stored["appearance.theme"] === "dark" && stored["appearance.language"] === "fr";
  });

  // Only the native store remembers now: the theme switcher's own key goes away.
  await page.evaluate(() => localStorage.removeItem("theme"));
  await page.goto(`${origin()}/#/settings`);
  await eventually(async () => (await tabLabel()) === "Apparence");
  await eventually(async () => (await themeRoot(page).getAttribute("class"))?.includes("dark"));
  assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
  assert.deepEqual(page.errors, []);
});

test("the toolbar's switch pauses and resumes the proxy, which keeps listening throughout", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, launch());
  const state = page.getByTestId("proxy-state");
  await eventually(async () => (await state.getAttribute("data-running")) === "true");
  assert.equal(await portAccepts(current.kestrow.proxyPort), true);

  await page.getByTestId("proxy-toggle").click();
  await eventually(async () => (await state.getAttribute("data-paused")) === "true");
  await page.getByText("代理已暂停").first().waitFor();
  assert.equal(await current.kestrow.ipc("get_proxy_paused"), true);
  assert.equal(await portAccepts(current.kestrow.proxyPort), true);

  // Resuming with the root certificate untrusted first offers to trust it; declining still resumes.
  await page.getByTestId("proxy-toggle").click();
  await page.getByTestId("confirm-dialog").getByRole("button", { name: "取消" }).click();
  await eventually(async () => (await state.getAttribute("data-paused")) === "false");
  await page.getByText("代理已开启").first().waitFor();
  assert.equal(await current.kestrow.ipc("get_proxy_paused"), false);
  assert.equal(await state.getAttribute("data-running"), "true");
  assert.deepEqual(page.errors, []);
});

test("a second window on its hash route receives a broadcast preference change", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const main = await openPage(current.context, launch());
  await main.getByTestId("view-home").waitFor();
  const settings = await openPage(current.context, `${origin()}/#/settings`);
  await settings.getByTestId("tab-appearance").click();
  await settings.getByTestId("font-extra-large").click();

  await eventually(async () => (await themeRoot(main).getAttribute("data-scaling")) === "110%");
  assert.ok(main.lines.some((line) => line.startsWith("main Received preferences update from another window:")));
  // The settings window heard its own broadcast through Kestrow but took nothing from it.
  assert.ok(!settings.lines.some((line) => line.includes("Received preferences update")));
  await eventually(() => current.kestrow.preferences()["appearance.fontSize"] === "extra-large");
  assert.deepEqual([...main.errors, ...settings.errors], []);
});

test("when Kestrow goes away a call fails with a clear error instead of hanging", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, launch());
  const state = page.getByTestId("proxy-state");
  await eventually(async () => (await state.getAttribute("data-running")) === "true");
  await current.kestrow.stop();
  // The page keeps reconnecting; a command made meanwhile fails within the bridge's wait (15 s).
  await page.getByTestId("proxy-toggle").click();
  await page.getByText("暂停代理失败").waitFor({ timeout: 25000 });
  // The toolbar no longer claims a running proxy: it says the page lost Kestrow.
  assert.equal(await state.getAttribute("data-connected"), "false");
  assert.equal(await state.getAttribute("data-running"), "false");
  assert.equal(await state.innerText(), "未连接 Kestrow");
  assert.ok(page.errors.some((line) => line.includes("Connection to Kestrow was lost") || line.includes("Kestrow is not reachable")), page.errors.join("\n"));
});

test("every route opens as its own window with its frame, admitted by Kestrow under its label", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const main = await openPage(current.context, launch());
  await main.getByTestId("view-home").waitFor();
  const routes = [
    ["#/settings", "view-settings"],
    ["#/request", "view-send-request"],
    ["#/request/r1/detach", "view-detached-request"],
    ["#/tools/json-preview", "view-tool-workbench"],
    ["#/breakpoints", "view-breakpoints"],
    ["#/bypass-rules", "view-bypass-rules"],
    ["#/mobile-test", "view-mobile-test"],
  ];
  for (const [hash, testId] of routes) {
    const page = await openPage(current.context, `${origin()}/${hash}`);
    await page.getByTestId(testId).waitFor();
    assert.deepEqual(page.errors, [], hash);
    await page.close();
  }
  for (const label of ["settings", "send-request", "detached-request", "tool-workbench-json-preview", "breakpoints"]) {
    assert.ok(current.kestrow.log().includes(`Interface window '${label}' connected`), label);
  }
  assert.deepEqual(main.errors, []);
});
