// The body viewers against the built kestrow with real traffic through its proxy: a JSON answer
// highlighted and narrowed by a jq filter, an image answer shown as an image, a gzip answer shown
// decoded, and a binary answer in the hex view selected by dragging and copied. The page logs no
// error, so no content-security-policy violation either.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { promisify } from "node:util";
import { crc32, deflateSync, gzipSync } from "node:zlib";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { chromium } from "playwright-core";
import { CHROMIUM, eventually, launchBrowser, openPage } from "./support.mjs";

const run = promisify(execFile);
const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 180000;
const ARTIFACTS = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");

const JSON_ANSWER = { items: [{ id: 1, name: "alpha" }, { id: 2, name: "beta" }], total: 2 };
const BINARY_ANSWER = Buffer.from(Array.from({ length: 600 }, (_, i) => i % 256));

/** A 48 × 32 PNG: a red-to-blue gradient, so the screenshot shows something. */
function gradientPng() {
  const width = 48;
  const height = 32;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [0];
    for (let x = 0; x < width; x++) row.push(Math.round((255 * x) / width), 64, Math.round((255 * y) / height));
    rows.push(...row);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.from(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** A JSON answer just over six MiB: too big to show before the user asks. */
const LARGE_ANSWER = Buffer.from(JSON.stringify({ first: "large-start", rows: Array.from({ length: 6 * 1024 }, (_, i) => `${i}`.padEnd(1024, "x")) }));

const ANSWERS = {
  "/large.json": () => [{ "content-type": "application/json" }, LARGE_ANSWER],
  "/data.json": () => [{ "content-type": "application/json" }, Buffer.from(JSON.stringify(JSON_ANSWER))],
  "/picture.png": () => [{ "content-type": "image/png" }, gradientPng()],
  "/zipped.json": () => [{ "content-type": "application/json; charset=utf-8", "content-encoding": "gzip" }, gzipSync(JSON.stringify({ compressed: "yes", n: 42 }))],
  "/blob.bin": () => [{ "content-type": "application/octet-stream" }, BINARY_ANSWER],
};

let browser;
let origin;
let kestrow;
let context;

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  origin = createServer((req, res) => {
    const answer = ANSWERS[req.url];
    if (!answer) return void res.writeHead(404).end();
    const [headers, body] = answer();
    res.writeHead(200, { ...headers, "content-length": body.length });
    res.end(body);
  });
  await new Promise((resolve) => origin.listen(0, "127.0.0.1", resolve));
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
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(kestrow.url).origin });
});
afterEach(async () => {
  await context?.close();
  await kestrow?.stop();
  context = kestrow = undefined;
});

const fetchThroughProxy = (path) =>
  run("curl", ["-sS", "-o", "/dev/null", "-w", "%{http_code}", "-x", `http://127.0.0.1:${kestrow.proxyPort}`, `http://127.0.0.1:${origin.address().port}${path}`]);

async function openResponseBody(page, path) {
  const row = page.getByTestId("session-row").filter({ hasText: path });
  await row.waitFor();
  await eventually(async () => (await row.locator("[data-column=status]").innerText()) === "200");
  await row.click();
  await page.getByTestId("detail-response-tab-body").click();
  return page.getByTestId("detail-response");
}

/** Drags across the hex view, copies with Ctrl+C, checks the clipboard; answers the renderer's backend. */
async function selectAndCopyBytes(page) {
  const response = page.getByTestId("detail-response");
  const area = response.getByTestId("hex-area");
  await eventually(async () => (await area.getAttribute("data-backend")) !== null);
  assert.match(await response.getByTestId("hex-byte-count").innerText(), /^600 bytes$/);
  const box = await response.getByTestId("hex-canvas").boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.3, box.y + 60, { steps: 5 });
  await page.mouse.move(box.x + box.width * 0.4, box.y + 100, { steps: 5 });
  await page.mouse.up();
  await eventually(async () => Number(await area.getAttribute("data-selection-end")) > Number(await area.getAttribute("data-selection-start")));
  const start = Number(await area.getAttribute("data-selection-start"));
  const end = Number(await area.getAttribute("data-selection-end"));
  assert.ok(start >= 0 && end < BINARY_ANSWER.length, `selection ${start}-${end}`);
  await page.keyboard.press("Control+c");
  const expected = [...BINARY_ANSWER.subarray(start, end + 1)].map((byte) => byte.toString(16).toUpperCase().padStart(2, "0")).join(" ");
  await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === expected);
  // What the canvas shows, read back through a 2D copy: dark glyphs and the blue selection band.
  const ink = await response.getByTestId("hex-canvas").evaluate((canvas) => {
    const copy = document.createElement("canvas");
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext("2d");
    context.drawImage(canvas, 0, 0);
    const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
    const counts = { glyph: 0, selection: 0 };
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i] < 100 && pixels[i + 1] < 100 && pixels[i + 2] < 100 && pixels[i + 3] > 0) counts.glyph++;
      if (pixels[i + 2] > 150 && pixels[i] < 150) counts.selection++;
    }
    return counts;
  });
  assert.ok(ink.glyph > 500 && ink.selection > 500, `drawn pixels ${JSON.stringify(ink)}`);
  return area.getAttribute("data-backend");
}

const screenshot = async (page, name) => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `body-viewers-${name}.png`) });
};

test("JSON, image, compressed and binary answers each show in their viewer", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(context, kestrow.url);
  await page.getByText("正在等待请求...").waitFor();
  for (const path of Object.keys(ANSWERS).filter((path) => path !== "/large.json")) assert.equal((await fetchThroughProxy(path)).stdout, "200");

  // JSON: highlighted by the code editor, then narrowed by a jq filter to a list of outputs.
  const response = await openResponseBody(page, "/data.json");
  const editor = response.locator(".cm-editor");
  await editor.waitFor();
  assert.equal(await response.getByTestId("body-viewer-response").getAttribute("data-view-type"), "json");
  await eventually(async () => /"alpha"/.test(await editor.locator(".cm-content").innerText()));
  const highlighted = await editor.locator(".cm-content span").evaluateAll((spans) => spans.filter((span) => span.className).length);
  assert.ok(highlighted > 3, `highlighted tokens: ${highlighted}`);
  // Bracket pairs take colours after their depth: the outer braces, the list, the inner objects.
  for (const depth of [0, 1, 2]) assert.ok((await editor.locator(`.cm-bracket-depth-${depth}`).count()) > 0, `brackets of depth ${depth}`);
  await response.getByTestId("json-filter-tool").click();
  await page.getByRole("option", { name: "jq过滤器" }).click();
  await response.getByTestId("json-filter-expression").fill(".items[].id");
  await eventually(async () => (await editor.locator(".cm-content").innerText()).replace(/\s+/g, "") === "[1,2]");
  await screenshot(page, "json-jq");

  // Image: the answer's bytes as an image element that decodes.
  await openResponseBody(page, "/picture.png");
  const image = response.getByTestId("body-image");
  await image.waitFor();
  await eventually(() => image.evaluate((element) => element.complete && element.naturalWidth === 48 && element.naturalHeight === 32));
  await screenshot(page, "image");

  // Compressed: decoded for reading, with the bar that says so.
  await openResponseBody(page, "/zipped.json");
  await response.getByTestId("body-decoded-bar").waitFor();
  assert.match(await response.getByTestId("body-decoded-bar").innerText(), /Content-Encoding: gzip/);
  await eventually(async () => /"compressed": "yes"/.test(await response.locator(".cm-content").innerText()));
  await screenshot(page, "gzip");

  // Binary: the hex view, drawn without a GPU here; a drag selects bytes and Ctrl+C copies them.
  await openResponseBody(page, "/blob.bin");
  assert.equal(await selectAndCopyBytes(page), "canvas2d");
  await screenshot(page, "hex");

  assert.deepEqual(page.errors, []);
});

test("the editor and jq load only when a body needs them; a bad filter says why; a large body waits to be asked for", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const fetched = [];
  context.on("request", (request) => fetched.push(new URL(request.url()).pathname));
  const loads = (name) => fetched.filter((path) => path.startsWith(`/assets/${name}-`) && path.endsWith(".js")).length;
  const watched = await openPage(context, kestrow.url);
  await watched.getByText("正在等待请求...").waitFor();
  assert.equal((await fetchThroughProxy("/data.json")).stdout, "200");
  assert.equal((await fetchThroughProxy("/large.json")).stdout, "200");
  await watched.getByTestId("session-row").filter({ hasText: "/large.json" }).waitFor();
  assert.deepEqual([loads("CodeMirrorEditor"), loads("jq")], [0, 0], `the first screen fetched ${fetched.join(" ")}`);

  const response = await openResponseBody(watched, "/data.json");
  await eventually(async () => /"alpha"/.test(await response.locator(".cm-content").innerText()));
  assert.equal(loads("jq"), 0);
  await response.getByTestId("json-filter-tool").click();
  await watched.getByRole("option", { name: "jq过滤器" }).click();
  await response.getByTestId("json-filter-expression").fill(".items[");
  // The evaluator's own message of what is wrong with the filter (it throws a bare text).
  const { compile } = await import("@michaelhomer/jqjs");
  let expected;
  try {
    compile(".items[");
  } catch (error) {
    expected = typeof error === "string" ? error : error.message;
  }
  assert.match(expected, /could not handle token/);
  await eventually(async () => (await response.getByTestId("json-filter-error").innerText()) === expected);
  await response.getByTestId("json-filter-expression").fill(".total");
  await eventually(async () => (await response.locator(".cm-content").innerText()).replace(/\s+/g, "") === "[2]");

  await openResponseBody(watched, "/large.json");
  await response.getByTestId("body-held").waitFor({ timeout: 60000 });
  // The stored body came as its bytes over the command route, not as a JSON list over the socket.
  assert.ok(fetched.includes("/ipc/get_session_body"), `fetched ${fetched.join(" ")}`);
  assert.equal(await response.locator(".cm-content").count(), 0, "nothing of the large body is drawn before asking");
  await response.getByTestId("body-continue").click();
  await eventually(async () => (await response.locator(".cm-content").innerText()).includes("large-start"), 30000);
  await screenshot(watched, "large-continued");
  assert.deepEqual([loads("CodeMirrorEditor"), loads("jq")], [1, 1], "each loads once");
  assert.deepEqual(watched.errors, []);
});

test("where the browser offers WebGPU the hex view draws on the GPU, with the same selection and copy", { skip, timeout: TEST_TIMEOUT_MS }, async (t) => {
  // Chromium's software GPU stands in for a graphics card; with Vulkan on it, what the GPU drew
  // can be read back from the page.
  const gpuBrowser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-dev-shm-usage",
      "--enable-unsafe-webgpu",
      "--use-webgpu-adapter=swiftshader",
      "--enable-features=Vulkan",
      "--use-vulkan=swiftshader",
      "--use-angle=swiftshader",
    ],
    timeout: 30000,
  });
  try {
    const gpuContext = await gpuBrowser.newContext({ viewport: { width: 1400, height: 900 } });
    await gpuContext.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(kestrow.url).origin });
    const page = await openPage(gpuContext, kestrow.url);
    const adapter = await page.evaluate(async () => !!(await navigator.gpu?.requestAdapter()));
    if (!adapter) return t.skip("this chromium offers no WebGPU adapter");
    await page.getByText("正在等待请求...").waitFor();
    assert.equal((await fetchThroughProxy("/blob.bin")).stdout, "200");
    await openResponseBody(page, "/blob.bin");
    assert.equal(await selectAndCopyBytes(page), "webgpu");
    await screenshot(page, "hex-webgpu");
    assert.deepEqual(page.errors, []);
  } finally {
    await gpuBrowser.close();
  }
});
