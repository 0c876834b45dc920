// The first-run guide against the built kestrow with a fresh HOME: it leads before the main window
// opens for work, checks the root certificate with the native status command, and once skipped
// stays away.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { test } from "node:test";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, openPage, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 90000;

// The stand-in for the system store lies under a file: an install fails there also for a test run
// as root.
const current = withKestrowAndBrowser({
  skip,
  viewport: { width: 1280, height: 800 },
  start: () => startKestrow({ onboarding: true, env: (home) => ({ KESTROW_SYSTEM_ROOT: `${home}/kestrow.log/machine` }) }),
});

test("a fresh HOME opens the guide; once skipped, a reload goes straight to the main window", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, current.kestrow.url);
  const gate = page.getByTestId("onboarding-gate");
  await gate.waitFor();
  await page.getByText("在开始之前，先完成一次真实抓包").waitFor();
  // The root is not in this machine's trust store: the check says so and the next step stays shut.
  const status = page.getByTestId("onboarding-certificate-status");
  await eventually(async () => (await status.innerText()) === "根证书尚未安装");
  assert.equal(await page.getByTestId("onboarding-next").isDisabled(), true);
  await page.getByTestId("onboarding-linux-steps").getByText("update-ca-certificates", { exact: false }).waitFor();
  // Installing cannot reach the system store from here: the native answer names the root's path.
  await page.getByTestId("onboarding-install").click();
  await eventually(async () => (await page.getByTestId("onboarding-error").innerText()).includes("root_ca.crt"));

  await page.getByTestId("onboarding-skip").click();
  await gate.waitFor({ state: "detached" });
  await page.getByTestId("session-table").waitFor();
  await eventually(() => current.kestrow.preferences()["onboarding.mainFlowCompleted"] === true);

  await page.reload();
  await page.getByTestId("view-home").waitFor();
  await page.getByTestId("session-table").waitFor();
  assert.equal(await gate.count(), 0);
  assert.deepEqual(page.errors, []);
});

test("the guide never shows outside the main route", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, `${current.kestrow.url}#/settings`);
  await page.getByTestId("view-settings").waitFor();
  assert.equal(await page.getByTestId("onboarding-gate").count(), 0);
});

test("with the root in the trust store the guide's check turns green and the next step opens", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  // OpenSSL reads its trusted roots from SSL_CERT_FILE when it is set: pointing it at Kestrow's own
  // root stands in for a system store that trusts it, without touching this machine's store.
  await current.kestrow.stop();
  current.kestrow = await startKestrow({ onboarding: true, env: (home) => ({ SSL_CERT_FILE: `${home}/.kestrow/certs/root_ca.crt` }) });
  const page = await openPage(current.context, current.kestrow.url);
  const status = page.getByTestId("onboarding-certificate-status");
  await eventually(async () => (await status.getAttribute("data-trusted")) === "true");
  assert.equal(await status.innerText(), "根证书已信任，HTTPS 抓包已就绪");
  assert.equal(await page.getByTestId("onboarding-next").isDisabled(), false);
  assert.deepEqual(page.errors, []);
});
