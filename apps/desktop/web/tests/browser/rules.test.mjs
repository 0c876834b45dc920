// The rules dialog against the built kestrow: rules made, ordered and saved in the page take
// effect on real traffic at once, survive a restart, and a refused save leaves nothing behind.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";
import { test } from "node:test";
import { KESTROW_BIN, startKestrow } from "../support/kestrowProgram.mjs";
import { eventually, openPage, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;
const run = promisify(execFile);

const current = withKestrowAndBrowser({ skip, viewport: { width: 1400, height: 900 }, contextOptions: { acceptDownloads: true } });

/** A native command through the interface server, as scripts call it. */
async function ipc(command, args = {}) {
  const url = new URL(current.kestrow.url);
  const response = await fetch(`${url.origin}/ipc/${command}`, {
    method: "POST",
    headers: { "X-Kestrow-Token": url.searchParams.get("token"), "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if (response.status !== 200) throw new Error(`${command}: ${response.status} ${JSON.stringify(body)}`);
  return body;
}

/** The status code curl gets for a URL through the proxy. */
async function statusThroughProxy(url) {
  const { stdout } = await run("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-x", `http://127.0.0.1:${current.kestrow.proxyPort}`, url]);
  return Number(stdout);
}

const userRules = async () => (await ipc("get_forward_rules_config")).filter((rule) => !rule.builtin);

const rejectRule = (id, host, status) => ({
  id,
  description: id,
  enabled: true,
  match: { domains: [{ type: "exact", value: host }] },
  actions: [{ type: "reject", id: `${id}-reject`, mode: "response", status, reason: id }],
});

async function openRules(page) {
  await page.getByTestId("open-rules").click();
  await page.getByTestId("rules-dialog").waitFor();
  await page.getByTestId("rule-list").waitFor();
}

const ruleCard = (page, id) => page.locator(`[data-testid="rule-item"][data-rule-id="${id}"]`);

test("a rule made in the dialog rejects its host at once and survives a restart", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, current.kestrow.url);
  await openRules(page);
  await page.getByTestId("rule-add").click();
  // The editor shows the selected rule first and then the new one.
  await page.locator('[data-testid="rule-editor"]:not([data-rule-id^="builtin"])').waitFor();
  const ruleId = await page.getByTestId("rule-editor").getAttribute("data-rule-id");
  await page.getByTestId("matcher-mode").click();
  await page.getByTestId("match-host").fill("blocked.test");
  await page.getByTestId("resolve-selector").getByRole("radio", { name: "Block" }).click();
  await page.getByTestId("action-card-reject").waitFor();
  await page.getByTestId("rule-save").click();
  await page.getByText("配置已生效").waitFor();

  assert.equal(await statusThroughProxy("http://blocked.test/anything"), 403);
  const [saved] = await userRules();
  assert.equal(saved.id, ruleId);
  assert.deepEqual(saved.match.domains, [{ type: "exact", value: "blocked.test" }]);
  assert.equal(saved.actions[0].type, "reject");
  assert.equal(saved.actions[0].status, 403);
  // Saved: the draft is gone from local storage.
  assert.equal(await page.evaluate((id) => localStorage.getItem(`kestrow_draft_rule_${id}`), ruleId), null);

  await current.kestrow.stop({ keepHome: true });
  current.kestrow = await startKestrow({ again: current.kestrow });
  assert.deepEqual(await userRules(), [saved]);
  assert.equal(await statusThroughProxy("http://blocked.test/anything"), 403);
  // The page tries its bridge again while Kestrow restarts; those refused connections are expected.
  assert.deepEqual(page.errors.filter((line) => !line.includes("Kestrow") && !line.includes("/bridge?")), []);
});

test("a reject code typed into the status field is the code saved and answered, on Enter and on Tab", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await ipc("update_forward_rules_config", { rules: [rejectRule("typed", "typed.test", 403)] });
  const page = await openPage(current.context, current.kestrow.url);
  await openRules(page);
  await ruleCard(page, "typed").click();
  await page.locator('[data-testid="rule-editor"][data-rule-id="typed"]').waitFor();
  const field = page.getByTestId("reject-status").getByRole("combobox");
  for (const [code, leave] of [[451, "Enter"], [429, "Tab"]]) {
    await field.click();
    await field.fill(String(code));
    await field.press(leave);
    assert.equal(await field.inputValue(), String(code));
    await page.getByTestId("rule-save").click();
    await eventually(async () => (await userRules())[0]?.actions[0].status === code);
    assert.equal(await statusThroughProxy("http://typed.test/"), code);
  }
  // A code out of the range stays out of the rule, and the field says why.
  await field.click();
  await field.fill("200");
  await field.press("Tab");
  await page.getByText("状态码必须是 400 到 599 之间的整数").waitFor();
  assert.equal((await userRules())[0].actions[0].status, 429);
  assert.deepEqual(page.errors, []);
});

// Two ways a user reorders: dragging the handle with the mouse, or picking it up with the keyboard.
const reorderBy = {
  async pointer(page) {
    const handleOf = (id) => ruleCard(page, id).getByTestId("rule-drag-handle");
    // Hovering waits until the dialog has finished its opening animation, so the boxes hold still.
    await handleOf("second").hover();
    const handle = await handleOf("second").boundingBox();
    const target = await ruleCard(page, "first").boundingBox();
    await page.mouse.down();
    // The sortable list starts a drag only after 5 px of movement; move in small steps past it.
    for (let step = 1; step <= 4; step++) await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 - step * 3);
    await page.mouse.move(target.x + 20, target.y + 4, { steps: 10 });
    await page.mouse.up();
  },
  async keyboard(page) {
    const handle = ruleCard(page, "second").getByTestId("rule-drag-handle");
    await handle.hover();
    await handle.focus();
    await page.keyboard.press("Space");
    // As a keyboard user does, wait for the list to pick the rule up and to announce the move.
    await page.getByText(/was moved over droppable area second/).waitFor({ state: "attached" });
    // The list measures where each rule sits in the frames after the pick-up; an arrow before that
    // finds nowhere to go.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.keyboard.press("ArrowUp");
    await page.getByText(/was moved over droppable area first/).waitFor({ state: "attached" });
    await page.keyboard.press("Space");
  },
};

for (const [way, reorder] of Object.entries(reorderBy)) {
  test(`moving a rule above another by ${way} makes it the one that matches first`, { skip, timeout: TEST_TIMEOUT_MS }, async () => {
    await ipc("update_forward_rules_config", { rules: [rejectRule("first", "order.test", 451), rejectRule("second", "order.test", 452)] });
    assert.equal((await ipc("test_forward_rule", { url: "http://order.test/" })).ruleId, "first");
    assert.equal(await statusThroughProxy("http://order.test/"), 451);

    const page = await openPage(current.context, current.kestrow.url);
    await openRules(page);
    await ruleCard(page, "second").waitFor();
    await reorder(page);

    await eventually(async () => (await userRules()).map((rule) => rule.id).join() === "second,first");
    assert.equal((await ipc("test_forward_rule", { url: "http://order.test/" })).ruleId, "second");
    assert.equal(await statusThroughProxy("http://order.test/"), 452);
    // The copy that followed the pointer goes once it has settled.
    const order = async () => (await page.getByTestId("rule-item").evaluateAll((items) => items.map((item) => item.dataset.ruleId))).filter((id) => id === "first" || id === "second");
    await eventually(async () => (await order()).join() === "second,first");
    // Built-in rules stay in front of the user's rules.
    const native = await ipc("get_forward_rules_config");
    assert.ok(native.findIndex((rule) => rule.builtin) < native.findIndex((rule) => rule.id === "second"));
  });
}

/** A loopback origin that answers every request with 200 and a short text. */
async function startOrigin() {
  const server = createServer((request, response) => response.end(`origin saw ${request.url}`));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

test("a response header set in the action editor reaches real traffic", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await current.kestrow.recordLoopback();
  const origin = await startOrigin();
  try {
    const page = await openPage(current.context, current.kestrow.url);
    await openRules(page);
    await page.getByTestId("rule-add").click();
    await page.locator('[data-testid="rule-editor"]:not([data-rule-id^="builtin"])').waitFor();
    const url = `http://127.0.0.1:${origin.port}/hello`;
    await page.getByTestId("match-url-input").fill(url);
    await page.getByTestId("match-url-input").press("Enter");
    await eventually(async () => (await page.getByTestId("match-url-row").innerText()) === url);

    await page.getByTestId("add-action-response_actions-modify_response").click();
    const editor = page.getByTestId("modify-editor-response");
    await editor.getByTestId("add-operation-set_response_headers").click();
    await editor.getByTestId("header-entry-key").fill("x-kestrow-rule");
    await editor.getByTestId("header-entry-key").press("Tab");
    await editor.getByTestId("header-entry-value").fill("from-editor");
    await editor.getByTestId("header-entry-value").press("Tab");
    await page.getByTestId("action-card-modify_response").getByTestId("action-summary").getByText("Set Headers").waitFor();
    await page.getByTestId("rule-save").click();
    await page.getByText("配置已生效").waitFor();

    const [saved] = await userRules();
    assert.deepEqual(saved.actions.map((action) => [action.type, action.operations]), [
      ["modify_response", [{ type: "set_response_headers", entries: [{ key: "x-kestrow-rule", value: "from-editor" }] }]],
    ]);
    const { stdout } = await run("curl", ["-s", "-i", "--max-time", "10", "-x", `http://127.0.0.1:${current.kestrow.proxyPort}`, url]);
    assert.match(stdout, /^x-kestrow-rule: from-editor\r?$/im);
    assert.match(stdout, /origin saw \/hello/);
    // A path the rule does not match passes untouched.
    const other = await run("curl", ["-s", "-i", "--max-time", "10", "-x", `http://127.0.0.1:${current.kestrow.proxyPort}`, `http://127.0.0.1:${origin.port}/other`]);
    assert.doesNotMatch(other.stdout, /x-kestrow-rule/i);
  } finally {
    await origin.close();
  }
});

test("conditions are checked as they are typed and a pasted URL fills the fields", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openPage(current.context, current.kestrow.url);
  await openRules(page);
  await page.getByTestId("rule-add").click();
  await page.getByTestId("matcher-mode").click();
  const save = page.getByTestId("rule-save");

  await page.getByTestId("match-url-input").fill("https://api.example.com:8443/v1/items?id=7&debug");
  await page.getByTestId("match-url-input").press("Enter");
  await eventually(async () => (await page.getByTestId("match-host").inputValue()) === "api.example.com");
  assert.equal(await page.getByTestId("match-port").inputValue(), "8443");
  assert.equal(await page.getByTestId("match-path").inputValue(), "/v1/items");
  assert.deepEqual(await page.getByTestId("query-name").evaluateAll((inputs) => inputs.map((input) => input.value)), ["debug", "id"]);
  assert.deepEqual(await page.getByTestId("query-value").evaluateAll((inputs) => inputs.map((input) => input.value)), ["", "7"]);
  assert.equal(await page.getByTestId("match-url-row").innerText(), "https://api.example.com:8443/v1/items?debug&id=7");
  assert.equal(await save.isDisabled(), false);

  await page.getByTestId("match-port").fill("70000");
  await page.getByText("端口必须在 1 到 65535 之间").first().waitFor();
  assert.equal(await save.isDisabled(), true);
  await page.getByTestId("match-port").fill("443");
  await eventually(async () => !(await save.isDisabled()));
  await page.getByTestId("match-path").fill("v1/items");
  await page.getByText("路径必须以 / 开头").first().waitFor();
  assert.equal(await save.isDisabled(), true);
  await page.getByTestId("match-path").fill("/v1/items");
  await eventually(async () => !(await save.isDisabled()));
});

test("an unsaved edit comes back after a reload, without its password", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await ipc("upsert_forward_rule_config", {
    rule: {
      id: "via-proxy",
      description: "via proxy",
      enabled: true,
      match: { domains: [{ type: "exact", value: "upstream.test" }] },
      actions: [
        { type: "select_upstream_proxy", id: "up", proxyType: "Http", host: "10.9.9.9", port: 3128, auth: { username: "user", password: "stored-secret" } },
      ],
    },
  });
  const page = await openPage(current.context, current.kestrow.url);
  await openRules(page);
  await ruleCard(page, "via-proxy").click();
  await page.getByTestId("rule-description").click();
  await page.getByTestId("rule-description-input").fill("edited description");
  await page.getByTestId("rule-description-input").press("Enter");
  await page.getByTestId("upstream-password").fill("typed-secret");

  const draft = await page.evaluate(() => localStorage.getItem("kestrow_draft_rule_via-proxy"));
  assert.ok(draft?.includes("edited description"), draft);
  assert.ok(!draft.includes("stored-secret") && !draft.includes("typed-secret") && !draft.includes("password"), draft);

  await page.reload();
  await openRules(page);
  await ruleCard(page, "via-proxy").click();
  await page.getByText("已恢复未保存的草稿").waitFor();
  assert.equal(await page.getByTestId("rule-description").innerText(), "edited description");
  // The saved password comes back from the saved rule, not from the draft.
  assert.equal(await page.getByTestId("upstream-password").inputValue(), "stored-secret");
});

test("a save the native side refuses rolls the list back and shows why", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  await ipc("update_forward_rules_config", { rules: [rejectRule("kept", "kept.test", 451)] });
  const page = await openPage(current.context, current.kestrow.url);
  await openRules(page);
  await ruleCard(page, "kept").click();
  await page.getByTestId("rule-description").click();
  await page.getByTestId("rule-description-input").fill("never saved");
  await page.getByTestId("rule-description-input").press("Enter");

  // The data file cannot be read or written while a directory stands in its place.
  const dataFile = join(current.kestrow.home, ".kestrow", "kestrow.dat");
  renameSync(dataFile, `${dataFile}.away`);
  mkdirSync(dataFile);
  try {
    await page.getByTestId("rule-save").click();
    await page.getByText(/Failed to upsert forward rule config/).first().waitFor();
    await eventually(async () => (await ruleCard(page, "kept").locator(".rule-item-title").innerText()) === "kept");
    // The edit stays a draft so it is not lost.
    assert.ok((await page.evaluate(() => localStorage.getItem("kestrow_draft_rule_kept")))?.includes("never saved"));
  } finally {
    rmSync(dataFile, { recursive: true, force: true });
    renameSync(`${dataFile}.away`, dataFile);
  }
  assert.equal((await userRules())[0].description, "kept");
});

test("an exported rule list imported again gives the same rules; a bad file changes nothing", { skip, timeout: TEST_TIMEOUT_MS }, async () => {
  const nativeRules = JSON.parse(readFileSync(new URL("./rulesFixture.json", import.meta.url), "utf8"));
  await ipc("update_forward_rules_config", { rules: nativeRules });
  const before = await ipc("get_forward_rules_config");
  const page = await openPage(current.context, current.kestrow.url);
  await openRules(page);
  await page.getByTestId("rules-section-settings").click();
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByTestId("rules-export").click()]);
  assert.equal(download.suggestedFilename(), "proxy_rules.json");
  const exported = join(current.kestrow.home, "proxy_rules.json");
  await download.saveAs(exported);

  await ipc("update_forward_rules_config", { rules: [] });
  const bad = join(current.kestrow.home, "bad.json");
  writeFileSync(bad, JSON.stringify({ version: "1.0", rules: [{ id: "x", description: "", enabled: true, actions: [{ type: "teleport" }] }] }));
  await page.getByTestId("rules-import-file").setInputFiles(bad);
  await page.getByText("第 1 条规则的动作 1 类型无效").waitFor();
  assert.deepEqual(await userRules(), []);

  await page.getByTestId("rules-import-file").setInputFiles(exported);
  await page.getByText("配置已导入").waitFor();
  assert.deepEqual(await ipc("get_forward_rules_config"), before);
});
