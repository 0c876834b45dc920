// The session table against the built kestrow with real traffic: its header follows the rows'
// sideways scroll beside the detail panel, default columns show their usual values whole, and a
// request held at a breakpoint is marked in its row until it moves on.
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
// 163.68 KB as the table writes it.
const BIG_BODY_BYTES = Math.round(163.68 * 1024);

let browser;
let kestrow;
let context;
let origin;
let originPort;

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  origin = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      const body = req.url.startsWith("/big") ? "x".repeat(BIG_BODY_BYTES) : `origin ${req.url}`;
      res.writeHead(200, { "content-type": "text/plain", "content-length": Buffer.byteLength(body) });
      res.end(body);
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
  kestrow = await startKestrow();
  await kestrow.recordLoopback();
  // The table pane beside the detail panel is narrower than the default columns.
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const screenshot = async (page, name) => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `session-table-${name}.png`) });
};

function curl(path, extra = []) {
  const args = ["-sS", "--max-time", "60", "-o", "/dev/null", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, ...extra, `http://127.0.0.1:${originPort}${path}`];
  return run("curl", args).catch((error) => error);
}

/** Cells whose text is cut short: wider content than the cell shows. */
const clippedCells = (page, column) =>
  page.evaluate(
    (key) =>
      [...document.querySelectorAll(`[data-testid=session-row] [data-column=${key}]`)]
        .filter((cell) => cell.scrollWidth > cell.clientWidth + 1)
        .map((cell) => cell.textContent),
    column,
  );

test("the header scrolls sideways with the rows beside the detail panel, and default columns show CONNECT and sizes whole", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await curl("/small");
  await curl("/big");
  // A tunnel the proxy does not decrypt is listed as a CONNECT row.
  await curl("/tunnel", ["-p"]);
  const page = await openPage(context, kestrow.url);
  const rows = page.getByTestId("session-row");
  await eventually(async () => (await rows.count()) >= 3, 20000);
  await page.getByTestId("session-row").filter({ hasText: "/big" }).first().click();
  // The detail panel opens below the table; move it to the right.
  await page.getByTestId("detail-placement-toggle").click();
  await eventually(async () => (await page.getByTestId("session-table").evaluate((el) => el.getBoundingClientRect().width)) < 1000);
  const body = page.getByTestId("session-table-body");
  const header = page.getByTestId("session-table-header");
  await eventually(async () => (await body.evaluate((el) => el.scrollWidth - el.clientWidth)) > 100);

  await body.hover();
  await page.keyboard.down("Shift");
  await page.mouse.wheel(0, 300);
  await page.keyboard.up("Shift");
  await eventually(async () => (await body.evaluate((el) => el.scrollLeft)) > 0);
  await eventually(async () => (await header.evaluate((el) => el.scrollLeft)) === (await body.evaluate((el) => el.scrollLeft)));
  // The header cell of each column sits over the column's cells.
  const offsets = await page.evaluate(() => {
    const at = (selector) => document.querySelector(selector).getBoundingClientRect().left;
    return { header: at("[data-testid=column-header-size]"), cell: at("[data-testid=session-row] [data-column=size]") };
  });
  assert.ok(Math.abs(offsets.header - offsets.cell) <= 1, JSON.stringify(offsets));
  await body.evaluate((el) => {
    el.scrollLeft = 0;
  });
  await screenshot(page, "detail-right");

  await eventually(async () => (await page.getByTestId("session-row").filter({ hasText: "CONNECT" }).count()) > 0, 20000);
  await page.getByText("163.68 KB").first().waitFor();
  assert.deepEqual(await clippedCells(page, "method"), []);
  assert.deepEqual(await clippedCells(page, "size"), []);
  assert.deepEqual(page.errors, []);
});

test("a request held at a breakpoint is marked in its row until the hit is let through", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await kestrow.ipc("upsert_forward_rule_config", {
    rule: {
      id: "pause",
      description: "pause loopback",
      enabled: true,
      match: { domain: { type: "exact", value: "127.0.0.1" }, path: { type: "wildcard", value: "/paused*" } },
      actions: [{ type: "breakpoint", id: "pause-breakpoint", mode: "request", timeoutSec: 60 }],
    },
  });
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("session-table").waitFor();
  const held = curl("/paused-row");
  // The breakpoint window opens on the hit; the row shows it behind the window, and once it is closed.
  const window = page.getByTestId("breakpoint-window");
  await window.waitFor({ timeout: 20000 });
  await page.keyboard.press("Escape");
  await window.waitFor({ state: "hidden" });
  const row = page.getByTestId("session-row").filter({ hasText: "/paused-row" });
  await eventually(async () => ((await row.getAttribute("class")) ?? "").includes("breakpoint-waiting"), 20000);
  await row.getByTestId("row-breakpoint-bar").waitFor();
  await row.getByTestId("row-breakpoint-spinner").waitFor();
  await row.click();
  await page.getByTestId("detail-request-tab-headers").click();
  await page.getByTestId("detail-request").getByText("User-Agent", { exact: false }).first().waitFor();
  await row.getByRole("button", { name: "查看断点等待详情" }).hover();
  const card = page.getByTestId("row-breakpoint-card");
  await card.waitFor();
  assert.match(await card.textContent(), /请求断点等待决策中 \d+s/);
  await screenshot(page, "held-row");

  await page.getByTestId("row-breakpoint-open").click();
  await window.waitFor();
  await window.getByTestId("bp-more").click();
  await page.getByTestId("bp-continue").click();
  await held;
  await eventually(async () => !((await row.getAttribute("class")) ?? "").includes("breakpoint-waiting"), 20000);
  assert.equal(await row.getByTestId("row-breakpoint-bar").count(), 0);
});
