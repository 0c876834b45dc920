// The connect center against the built kestrow: it shows the proxy's port, and its Chrome preset
// starts the browser found on PATH (a fake that records its arguments) with the proxy's arguments.
// The setup documents it shows hold commands a POSIX shell reads as they are meant.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { test } from "node:test";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, openPage, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 90000;
const run = promisify(execFile);

// A browser on PATH that only writes down how it was started, one argument a line.
const started = withKestrowAndBrowser({
  skip,
  viewport: { width: 1400, height: 900 },
  start: () =>
    startKestrow({
      env: (home) => {
        const bin = join(home, "fake-bin");
        mkdirSync(bin, { recursive: true });
        const fake = join(bin, "google-chrome");
        writeFileSync(fake, `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(home, "browser-args.txt")}'\n`);
        chmodSync(fake, 0o755);
        return { PATH: `${bin}:${process.env.PATH}` };
      },
    }),
});

async function openConnectCenter() {
  const page = await openPage(started.context, `${started.kestrow.url}#/`);
  await eventually(async () => (await page.getByTestId("proxy-state").getAttribute("data-running")) === "true");
  await page.getByTestId("open-connect-apps").click();
  await page.getByTestId("connect-apps").waitFor();
  return page;
}

test("the connect center shows the port and starts the browser on PATH through the proxy", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openConnectCenter();
  assert.equal(await page.getByTestId("connect-port").innerText(), `当前端口: ${started.kestrow.proxyPort}`);
  for (const group of ["桌面端", "终端", "移动端", "其他"]) await page.getByRole("heading", { name: group }).waitFor();

  await page.getByTestId("connect-app-chrome").click();
  await page.getByText("Chrome 已启动").waitFor();
  const argsFile = join(started.kestrow.home, "browser-args.txt");
  await eventually(() => existsSync(argsFile) && readFileSync(argsFile, "utf8").includes("--proxy-server"));
  const args = readFileSync(argsFile, "utf8").trim().split("\n");
  assert.ok(args.includes(`--proxy-server=localhost:${started.kestrow.proxyPort}`), args.join(" "));
  assert.ok(args.includes(`--user-data-dir=${join(started.kestrow.home, ".kestrow", "chrome-profiles", "Kestrow")}`), args.join(" "));
  assert.deepEqual(page.errors, []);
});

test("the generic setup lists each variable as an export a POSIX shell reads back unchanged", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openConnectCenter();
  await page.getByTestId("connect-app-anything").click();
  const doc = page.getByTestId("connect-doc-dialog");
  await doc.waitFor();
  await doc.getByText("通用代理", { exact: true }).first().waitFor();
  const item = doc.getByTestId("doc-item-env-HTTP_PROXY");
  const line = (await item.locator(".connect-doc-console-line").innerText()).replace(/^\$\s*/, "");
  assert.match(line, /^export HTTP_PROXY='http:\/\/[^']+'$/);
  const { stdout } = await run("sh", ["-c", `${line}; printf '%s' "$HTTP_PROXY"`]);
  assert.equal(stdout, line.slice("export HTTP_PROXY='".length, -1));
  assert.ok(stdout.endsWith(`:${started.kestrow.proxyPort}`), stdout);
  assert.deepEqual(page.errors, []);
});

test("the terminal setup's run command is one quoted shell word naming a script Kestrow wrote", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openConnectCenter();
  await page.getByTestId("connect-app-terminal-existing").click();
  const item = page.getByTestId("connect-doc-dialog").getByTestId("doc-item-run-unix");
  await item.waitFor();
  const command = (await item.locator(".connect-doc-console-line").innerText()).replace(/^\$\s*/, "");
  assert.match(command, /^'[^']+'$/);
  const { stdout } = await run("sh", ["-c", `printf '%s' ${command}`]);
  assert.ok(existsSync(stdout), stdout);
  assert.deepEqual(page.errors, []);
});
