// The page against the built kestrow started on a session database whose header was overwritten: the
// lasting recording warning says that the database cannot be read and names the file, which stays as
// it was; the toolbar offers no proxy to start and says why there is none.
import assert from "node:assert/strict";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { openPage, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 90000;

const current = withKestrowAndBrowser({ skip });

test("a session database that cannot be read is named in the page's warning", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const stopped = current.kestrow;
  await stopped.stop({ keepHome: true });
  const database = join(stopped.home, ".kestrow", "db", "kestrow.db");
  assert.ok(existsSync(database), database);
  const fd = openSync(database, "r+");
  writeSync(fd, Buffer.alloc(100, "x"), 0, 100, 0);
  closeSync(fd);
  const damaged = readFileSync(database);
  current.kestrow = await startKestrow({ again: stopped });

  const page = await openPage(current.context, `${current.kestrow.url}#/`);
  const warning = page.getByTestId("recording-warning");
  await warning.waitFor();
  const text = await warning.innerText();
  assert.ok(text.includes(`The session database ${database} cannot be read`), text);
  assert.ok(text.includes("file is not a database"), text);
  assert.ok(readFileSync(database).equals(damaged), "the file is left as it was");

  const state = page.getByTestId("proxy-state");
  await page.locator('[data-testid="proxy-state"][data-unavailable="true"]').waitFor();
  assert.equal(await state.innerText(), "代理不可用");
  assert.equal(await page.getByTestId("proxy-toggle").count(), 0, "no switch starts a proxy");
  assert.equal(await page.getByTestId("proxy-address").count(), 0, "no address of a proxy that is not there");
  await state.hover();
  const reason = page.getByRole("tooltip");
  await reason.waitFor();
  assert.ok((await reason.innerText()).includes(`The session database ${database} cannot be read`));
  await page.getByTestId("session-table-empty").waitFor();
  assert.equal(await page.getByRole("button", { name: "启动代理" }).count(), 0);
  assert.deepEqual(page.errors, []);
  const dir = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "damaged-database.png") });
});
