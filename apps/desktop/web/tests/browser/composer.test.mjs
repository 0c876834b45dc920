// The request composer, the import dialog and the command palette against the built kestrow:
// requests sent through its proxy and directly to a loopback origin, commands reached through the
// palette, and a copied cURL line run in a shell.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { promisify } from "node:util";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, launchBrowser, openPage } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 180000;

let browser;
let kestrow;
let context;
let origin;
let originPort;
let seen = [];

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  origin = createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ echoed: req.url }));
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
  seen = [];
  kestrow = await startKestrow();
  await kestrow.recordLoopback();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(kestrow.url).origin });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const originUrl = (path) => `http://127.0.0.1:${originPort}${path}`;

async function openMainWindow() {
  const page = await openPage(context, kestrow.url);
  await page.getByTestId("view-home").waitFor();
  return page;
}

/** Opens the palette on its shortcut and types into it. */
async function paletteInput(page, text) {
  await page.keyboard.press("Control+k");
  const input = page.getByTestId("command-palette-input");
  await input.waitFor();
  await input.fill(text);
  return input;
}

/** Runs a palette command typed by its name. */
async function runCommand(page, name, id) {
  const input = await paletteInput(page, name);
  await eventually(async () => (await page.getByTestId("command-palette-row").first().getAttribute("data-command-id")) === id);
  await input.press("Enter");
  await page.getByTestId("command-palette").waitFor({ state: "detached" });
}

async function closeComposer(page) {
  await page.getByTestId("composer-close").click();
  await page.getByTestId("composer-dialog").waitFor({ state: "detached" });
}

async function storedUrls() {
  const { sessions } = await kestrow.ipc("list_sessions", { filter: { page: 1, page_size: 200 } });
  return sessions.map((s) => s.url);
}

test("a pasted cURL line opens in the composer; sent through the proxy it is recorded, sent directly it is not", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openMainWindow();
  const input = await paletteInput(page, `curl -X POST '${originUrl("/through?x=1")}' -H 'Content-Type: application/json' -H 'X-Trace: t1' --data-raw '{"n":1}'`);
  await eventually(async () => (await input.getAttribute("data-intent")) === "curl");
  await page.locator("[data-command-id=send-request]").click();

  const composer = page.getByTestId("composer-dialog");
  assert.equal(await composer.getByTestId("composer-url").inputValue(), originUrl("/through?x=1"));
  assert.equal(await composer.getByTestId("composer-method").innerText(), "POST");
  await composer.getByTestId("composer-body-tab").click();
  assert.equal(await composer.getByTestId("body-content").inputValue(), '{\n  "n": 1\n}');
  await composer.getByTestId("body-content").fill('{"composed": true}');
  await composer.getByTestId("composer-send").click();
  await eventually(async () => (await composer.getByTestId("response-status").count()) === 1);
  assert.equal(await composer.getByTestId("response-status").innerText(), "200 OK");
  await eventually(async () => /echoed/.test(await composer.getByTestId("body-viewer-response").innerText()));
  assert.deepEqual(seen.map(({ method, url, body }) => ({ method, url, body })), [{ method: "POST", url: "/through?x=1", body: '{"composed": true}' }]);
  assert.equal(seen[0].headers["x-trace"], "t1");
  assert.equal(seen[0].headers["content-type"], "application/json");
  await eventually(async () => (await storedUrls()).includes(originUrl("/through?x=1")));
  await closeComposer(page);
  await page.locator(`[data-testid=session-row]`).filter({ hasText: "/through?x=1" }).first().waitFor();

  await runCommand(page, "Send Request", "send-request");
  await composer.getByTestId("composer-url").fill(originUrl("/direct"));
  await composer.getByTestId("composer-use-proxy").click();
  await composer.getByTestId("composer-send").click();
  await eventually(async () => seen.length === 2);
  await composer.getByTestId("response-status").waitFor();
  assert.equal(seen[1].url, "/direct");
  // Give a recorded row every chance to arrive before asserting there is none.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual((await storedUrls()).filter((url) => url.includes("/direct")), []);
  assert.deepEqual(page.errors, []);
});

test("cURL, raw HTTP and OpenAPI texts import into the composer; unsupported input is refused with its text", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openMainWindow();
  const composer = page.getByTestId("composer-dialog");
  const importText = async (text) => {
    await runCommand(page, "Import Request", "import-request");
    const dialog = page.getByTestId("import-dialog");
    await dialog.getByTestId("import-text").fill(text);
    await dialog.getByTestId("import-submit").click();
  };

  await importText(`curl '${originUrl("/from-curl")}' -H 'X-A: 1' -d 'a=1'`);
  await composer.waitFor();
  assert.equal(await composer.getByTestId("composer-url").inputValue(), originUrl("/from-curl"));
  assert.equal(await composer.getByTestId("composer-method").innerText(), "POST");
  await closeComposer(page);

  await importText("PUT /from-raw?k=v HTTP/1.1\nHost: raw.test\nX-B: 2\n\nraw body");
  await composer.waitFor();
  assert.equal(await composer.getByTestId("composer-url").inputValue(), "https://raw.test/from-raw?k=v");
  assert.equal(await composer.getByTestId("composer-method").innerText(), "PUT");
  await composer.getByTestId("composer-body-tab").click();
  assert.equal(await composer.getByTestId("body-content").inputValue(), "raw body");
  await closeComposer(page);

  const openApi = { openapi: "3.0.0", servers: [{ url: "https://api.test" }], paths: { "/pets": { post: { requestBody: { content: { "application/json": { schema: { type: "object", properties: { id: { type: "integer" } } } } } } } } } };
  await importText(JSON.stringify(openApi));
  await composer.waitFor();
  assert.equal(await composer.getByTestId("composer-url").inputValue(), "https://api.test/pets");
  await composer.getByTestId("composer-body-tab").click();
  assert.equal(await composer.getByTestId("body-content").inputValue(), '{\n  "id": 0\n}');
  await closeComposer(page);

  await importText('{"not": "a document"}');
  await page.getByText("当前 JSON 不是可导入的 OpenAPI/Swagger 文档").waitFor();
  const dialog = page.getByTestId("import-dialog");
  await dialog.getByTestId("import-text").fill("");
  await dialog.getByTestId("import-file").setInputFiles({ name: "api.yaml", mimeType: "text/yaml", buffer: Buffer.from("openapi: 3.0.0") });
  await page.getByText("YAML 格式暂不支持，请使用 JSON 格式").waitFor();
  assert.deepEqual(page.errors, []);
});

test("an imported cURL line with a raw body and no type reaches the origin as curl sends it", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openMainWindow();
  const line = `curl -X POST '${originUrl("/imp1")}' --data-raw '{"a":1}'`;
  await run("curl", ["-sS", "-o", "/dev/null", "-X", "POST", originUrl("/imp1"), "--data-raw", '{"a":1}']);
  await eventually(() => seen.length === 1, 30000);
  const bycurl = seen[0];
  await runCommand(page, "Import Request", "import-request");
  const dialog = page.getByTestId("import-dialog");
  await dialog.getByTestId("import-text").fill(line);
  await dialog.getByTestId("import-submit").click();
  const composer = page.getByTestId("composer-dialog");
  await composer.waitFor();
  await composer.getByTestId("composer-body-tab").click();
  assert.equal(await composer.getByTestId("body-content").inputValue(), '{"a":1}');
  await composer.getByTestId("composer-send").click();
  await composer.getByTestId("response-status").waitFor({ timeout: 30000 });
  await eventually(() => seen.length === 2, 30000);
  const dir = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(dir, { recursive: true });
  const shot = join(dir, "kestrow-imported-raw-body.png");
  await page.screenshot({ path: shot });
  assert.ok(statSync(shot).size > 10000);

  const sent = seen[1];
  assert.equal(sent.body, bycurl.body);
  assert.equal(sent.body, '{"a":1}');
  assert.equal(sent.headers["content-length"], "7");
  assert.equal(sent.headers["content-type"], bycurl.headers["content-type"]);
  assert.equal(sent.headers["content-type"], "application/x-www-form-urlencoded");
  assert.deepEqual(page.errors, []);
});

test("a copied cURL line with quotes, $() and backticks runs in a shell as the same request and creates no file", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openMainWindow();
  const nasty = "it's $(touch made-by-subshell) `touch made-by-backtick` \"q\"";
  const path = "/odd'$(id)";
  const line = `curl -X PATCH '${originUrl(path).replaceAll("'", "'\\''")}' -H 'X-Nasty: ${nasty.replaceAll("'", "'\\''")}' --data-raw '${nasty.replaceAll("'", "'\\''")}'`;
  const input = await paletteInput(page, line);
  await eventually(async () => (await input.getAttribute("data-intent")) === "curl");
  await page.locator("[data-command-id=send-request]").click();
  const composer = page.getByTestId("composer-dialog");
  await composer.getByTestId("composer-send").click();
  await composer.getByTestId("response-status").waitFor();
  assert.equal(seen.length, 1);

  await composer.getByTestId("composer-copy-curl").click();
  await page.getByText("cURL 命令已复制").waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^curl '/);
  assert.match(copied, / -X 'PATCH'/);

  const cwd = mkdtempSync(join(tmpdir(), "kestrow-curl-"));
  try {
    await run("bash", ["-c", `${copied} -sS -o /dev/null`], { cwd });
    assert.deepEqual(readdirSync(cwd), []);
  } finally {
    rmSync(cwd, { recursive: true, force: true });
  }
  assert.equal(seen.length, 2);
  const [sent, replayed] = seen;
  assert.equal(replayed.method, sent.method);
  assert.equal(replayed.url, sent.url);
  assert.equal(replayed.headers["x-nasty"], nasty);
  assert.equal(replayed.headers["x-nasty"], sent.headers["x-nasty"]);
  assert.equal(replayed.body, sent.body);
  assert.equal(sent.url, path);
  assert.deepEqual(page.errors, []);
});

test("a press outside the composer leaves it open, Escape in a header cell ends that cell's editing only", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openMainWindow();
  await runCommand(page, "Send Request", "send-request");
  const composer = page.getByTestId("composer-dialog");
  await composer.getByTestId("composer-url").fill(originUrl("/kept"));
  await page.mouse.click(5, 890);
  await page.waitForTimeout(300);
  assert.equal(await composer.count(), 1);
  assert.equal(await composer.getByTestId("composer-url").inputValue(), originUrl("/kept"));

  await composer.getByTestId("composer-headers-tab").click();
  // A new row starts with its key being edited.
  await composer.getByTestId("composer-headers").getByText("添加行").click();
  const editor = composer.getByTestId("composer-headers").locator("input:not([type=checkbox])").first();
  await editor.fill("X-Kept");
  await editor.press("Escape");
  await page.waitForTimeout(300);
  assert.equal(await composer.count(), 1);
  assert.equal(await composer.getByTestId("composer-headers").locator("input:not([type=checkbox])").count(), 0);
  assert.equal(await composer.getByTestId("composer-url").inputValue(), originUrl("/kept"));
  assert.deepEqual(page.errors, []);
});
