// The tool workbench's windows against the built kestrow: the QR tool encodes the proxy address
// (read back with a QR decoder), the text comparison marks the lines that differ, and JSON to
// types declares a nested sample.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { test } from "node:test";
import jsQR from "jsqr";
import { PNG } from "pngjs";
import { KESTROW_BIN } from "../support/kestrowProgram.mjs";
import { eventually, openPage, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 90000;

const run = withKestrowAndBrowser({ skip });

const toolWindow = (toolId) => openPage(run.context, `${run.kestrow.url}#/tools/${toolId}`);

/** Replaces the whole text of the CodeMirror editor inside `scope`. */
async function replaceEditorText(page, scope, text) {
  await scope.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
}

test("the QR tool encodes the proxy address so that a reader gets it back", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await toolWindow("qr-code");
  await page.getByText("二维码工具").waitFor();
  await page.getByText("未找到可用的 URL").waitFor();
  const address = `http://127.0.0.1:${run.kestrow.proxyPort}`;
  await page.getByPlaceholder("输入或粘贴 URL").fill(address);
  const image = page.getByTestId("qr-code-image");
  await image.waitFor();
  const source = await image.getAttribute("src");
  const png = PNG.sync.read(Buffer.from(source.split(",")[1], "base64"));
  assert.equal(jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data, address);
  assert.deepEqual(page.errors, []);
});

test("the text comparison marks the lines that differ", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await toolWindow("diff-text");
  await page.getByText("Text Comparison").waitFor();
  const editors = page.locator(".cm-mergeView .cm-editor");
  await eventually(async () => (await editors.count()) === 2);
  await replaceEditorText(page, editors.nth(0), "alpha\nbeta\ngamma\ndelta");
  await replaceEditorText(page, editors.nth(1), "alpha\nBETA changed\ngamma\ndelta");
  const changed = page.locator(".cm-changedLine");
  await eventually(async () => (await changed.count()) >= 2);
  const texts = await changed.allInnerTexts();
  assert.ok(texts.some((line) => line.includes("beta")), texts.join("|"));
  assert.ok(texts.some((line) => line.includes("BETA changed")), texts.join("|"));
  assert.ok(!texts.some((line) => line.includes("alpha") || line.includes("gamma")), texts.join("|"));

  await page.getByRole("button", { name: "Swap" }).click();
  await eventually(async () => (await editors.nth(0).locator(".cm-content").innerText()).includes("BETA changed"));
  assert.deepEqual(page.errors, []);
});

test("JSON to types declares the interfaces of a nested sample", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await toolWindow("json-to-ts");
  const output = page.getByTestId("json-to-ts-output");
  // The sample object is declared at once.
  await eventually(async () => (await output.innerText()).includes("interface RootObject"));
  const sample = JSON.stringify({ order: { id: 7, items: [{ sku: "a-1", qty: 2 }], customer: { name: "Ann", vip: true } } });
  await replaceEditorText(page, page.getByTestId("json-to-ts-input"), sample);
  await eventually(async () => (await output.innerText()).includes("interface Customer"));
  const text = await output.innerText();
  assert.match(text, /interface Order \{[\s\S]*items: Item\[\];/);
  assert.match(text, /interface Item \{[\s\S]*qty: number;/);
  assert.match(text, /vip: boolean;/);

  await replaceEditorText(page, page.getByTestId("json-to-ts-input"), '{"broken":');
  await page.getByTestId("json-to-ts-error").waitFor();
  assert.ok((await output.innerText()).includes("interface Customer"), "the last declarations stay");
  assert.deepEqual(page.errors, []);
});

test("the code-snippet tool converts a cURL command in the page", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await toolWindow("code-snippet");
  const command = `curl 'http://127.0.0.1:${run.kestrow.proxyPort}/items' -H 'X-Token: a b'`;
  await page.getByPlaceholder("粘贴 cURL 命令").fill(command);
  const output = page.getByTestId("snippet-output");
  await eventually(async () => (await output.innerText()).includes("/items"));
  await page.getByRole("combobox", { name: "Language" }).click();
  await page.getByRole("option", { name: "Python (requests)" }).click();
  await eventually(async () => (await output.innerText()).includes("requests.get("), 20000);
  assert.match(await output.innerText(), /'X-Token': 'a b'/);
  assert.deepEqual(page.errors, []);
});
