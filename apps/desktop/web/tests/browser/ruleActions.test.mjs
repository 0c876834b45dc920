// Each group of rule actions, made only through the rule editor in the page, takes effect on real
// traffic: curl through the proxy against loopback origins, and the saved rule's action as stored.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { promisify } from "node:util";
import { test } from "node:test";
import { KESTROW_BIN } from "../support/kestrowProgram.mjs";
import { eventually, openPage, withKestrowAndBrowser } from "./support.mjs";

const skip = existsSync(KESTROW_BIN) ? false : `${KESTROW_BIN} is not built`;
const TEST_TIMEOUT_MS = 120000;
const run = promisify(execFile);
const current = withKestrowAndBrowser({ skip, viewport: { width: 1400, height: 900 } });

const BIG_BODY_BYTES = 256 * 1024;

/** A loopback origin that logs every request path; /big answers 256 KiB, any other path a short text. */
async function startOrigin(name) {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.url);
    if (request.url === "/big") response.end(Buffer.alloc(BIG_BODY_BYTES, "k"));
    else response.end(`${name} saw ${request.url}`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    seen,
    url: (path) => `http://127.0.0.1:${port}${path}`,
    // The same origin under a name no resolver knows; only a rule's DNS override can reach it.
    namedUrl: (path) => `http://dns-override.test:${port}${path}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** What curl gets for a URL through the proxy: status line and headers, body, and total seconds. */
async function curlThroughProxy(url) {
  const marker = "\n--kestrow-curl--";
  const { stdout } = await run(
    "curl",
    ["-s", "-i", "--max-time", "30", "-x", `http://127.0.0.1:${current.kestrow.proxyPort}`, "-w", `${marker}%{time_total}`, url],
    { maxBuffer: 4 * BIG_BODY_BYTES },
  );
  const end = stdout.lastIndexOf(marker);
  const [response, seconds] = [stdout.slice(0, end), Number(stdout.slice(end + marker.length))];
  const split = response.search(/\r?\n\r?\n/);
  return { head: response.slice(0, split), body: response.slice(split).replace(/^\r?\n\r?\n/, ""), seconds };
}

const userRules = async () => (await current.kestrow.ipc("get_forward_rules_config")).filter((rule) => !rule.builtin);

/** Opens the rules dialog, adds a rule and matches it to one URL. */
async function newRuleMatching(page, url) {
  await page.getByTestId("open-rules").click();
  await page.getByTestId("rules-dialog").waitFor();
  await page.getByTestId("rule-add").click();
  await page.locator('[data-testid="rule-editor"]:not([data-rule-id^="builtin"])').waitFor();
  await page.getByTestId("match-url-input").fill(url);
  await page.getByTestId("match-url-input").press("Enter");
  await eventually(async () => (await page.getByTestId("match-url-row").innerText()) === url);
}

/** Types into a field and leaves it, so a commit-on-blur field reports its text. */
async function typeAndLeave(field, text) {
  await field.fill(text);
  await field.press("Tab");
}

/** Picks a status code in a status-code picker by typing it and choosing the one match. */
async function pickStatus(picker, code) {
  await picker.getByRole("combobox").fill(String(code));
  await picker.getByRole("option", { name: new RegExp(`^${code}`) }).click();
}

// Each case: the origins it needs, the editing in the page, the summary each action card shows,
// the saved actions it expects, and what the client and the origins see afterwards.
const cases = [
  {
    name: "a DNS override resolves the matched host to the address given",
    matchUrl: ({ a }) => a.namedUrl("/hello"),
    async edit(page) {
      await page.getByTestId("add-action-request_actions-dns_resolve").click();
      const card = page.getByTestId("action-card-dns_resolve");
      await card.getByRole("radio", { name: /自定义 DNS/ }).click();
      await typeAndLeave(card.getByTestId("dns-ip"), "127.0.0.1");
    },
    summaries: () => ({ dns_resolve: "强制解析到 127.0.0.1" }),
    expectedActions: () => [{ type: "dns_resolve", enabled: true, mode: "custom", ip: "127.0.0.1" }],
    async check({ a }) {
      const answer = await curlThroughProxy(a.namedUrl("/hello"));
      assert.match(answer.head, /^HTTP\/1\.1 200/);
      assert.equal(answer.body, "origin A saw /hello");
      assert.deepEqual(a.seen, ["/hello"]);
      // Only the matched URL is resolved that way (the name itself is known to no resolver).
      assert.equal((await current.kestrow.ipc("test_forward_rule", { url: a.namedUrl("/other") })).matched, false);
    },
  },
  {
    name: "map remote sends the matched path to another origin",
    async edit(page, { b }) {
      await page.getByTestId("resolve-selector").getByRole("radio", { name: "MapRemote" }).click();
      await typeAndLeave(page.getByTestId("map-remote-target"), b.url("/moved"));
    },
    summaries: ({ b }) => ({ map_remote: b.url("/moved") }),
    // The native form of map remote is a forward to a service.
    expectedActions: ({ b }) => [{ type: "forward", subType: "service", target: b.url("/moved") }],
    async check({ a, b }) {
      const answer = await curlThroughProxy(a.url("/hello"));
      assert.match(answer.head, /^HTTP\/1\.1 200/);
      assert.equal(answer.body, "origin B saw /moved");
      assert.deepEqual(b.seen, ["/moved"]);
      assert.deepEqual(a.seen, []);
      // A path the rule does not match still reaches its own origin.
      assert.equal((await curlThroughProxy(a.url("/other"))).body, "origin A saw /other");
    },
  },
  {
    name: "a request delay holds the matched request back",
    async edit(page) {
      await page.getByTestId("add-action-request_actions-delay_request").click();
      await typeAndLeave(page.getByTestId("action-card-delay_request").getByTestId("delay-fixed"), "1500");
    },
    summaries: () => ({ delay_request: "延迟 1500ms 后发送" }),
    expectedActions: () => [{ type: "delay_request", delayMs: 1500 }],
    async check({ a }) {
      const delayed = await curlThroughProxy(a.url("/hello"));
      assert.equal(delayed.body, "origin A saw /hello");
      assert.ok(delayed.seconds >= 1.4, `the matched request took ${delayed.seconds} s`);
      // The other path is not matched, so no delay applies to it.
      assert.equal((await current.kestrow.ipc("test_forward_rule", { url: a.url("/other") })).matched, false);
      assert.equal((await curlThroughProxy(a.url("/other"))).body, "origin A saw /other");
    },
  },
  {
    name: "a response rate limit slows the download",
    path: "/big",
    async edit(page) {
      await page.getByTestId("add-action-response_actions-rate_limit").click();
      const card = page.getByTestId("action-card-rate_limit");
      await typeAndLeave(card.getByTestId("speed-max"), "512");
      // A burst below the rate is raised to it when saved; this one is one second of the rate.
      await typeAndLeave(card.getByTestId("speed-burst"), "512");
    },
    summaries: () => ({ rate_limit: "响应 512kbps" }),
    expectedActions: () => [{ type: "rate_limit", mode: "throttle", responseSpeed: { max: 512, burst: 512 } }],
    async check({ a }) {
      // 512 kbps is 64000 bytes a second: 256 KiB after a 64000-byte burst needs about 3 s.
      const answer = await curlThroughProxy(a.url("/big"));
      assert.equal(answer.body.length, BIG_BODY_BYTES);
      assert.ok(answer.seconds >= 2, `the limited download took ${answer.seconds} s`);
    },
  },
  {
    name: "an inline answer is returned without contacting the origin",
    async edit(page) {
      await page.getByTestId("resolve-selector").getByRole("radio", { name: "MapLocal" }).click();
      const card = page.getByTestId("action-card-forward");
      await card.getByRole("radio", { name: "静态内容" }).click();
      await card.getByTestId("map-local-content").fill('{"answer": "inline"}');
      await card.getByTestId("header-map-add").click();
      await typeAndLeave(card.getByTestId("header-map-name").getByRole("combobox"), "x-inline");
      await typeAndLeave(card.getByTestId("header-map-value").getByRole("combobox"), "from-editor");
      // The status of the answer is set by a response action.
      await page.getByTestId("add-action-response_actions-modify_response").click();
      const modify = page.getByTestId("modify-editor-response");
      await modify.getByTestId("add-operation-rewrite_response_status").click();
      await pickStatus(modify, 418);
    },
    summaries: () => ({ forward: "静态内容已配置", modify_response: "Rewrite StatusCode / Message" }),
    expectedActions: () => [
      { type: "forward", subType: "content", content: '{"answer": "inline"}', headers: { "x-inline": "from-editor" } },
      { type: "modify_response", operations: [{ type: "rewrite_response_status", statusCode: 418, statusMessage: "I'm a teapot" }] },
    ],
    async check({ a }) {
      const answer = await curlThroughProxy(a.url("/hello"));
      assert.match(answer.head, /^HTTP\/1\.1 418/);
      assert.match(answer.head, /^x-inline: from-editor\r?$/im);
      assert.equal(answer.body, '{"answer": "inline"}');
      assert.deepEqual(a.seen, []);
    },
  },
];

/** The saved action cut down to the keys the case expects (no generated id, no defaults). */
function pickExpectedKeys(action, expected) {
  return Object.fromEntries(Object.keys(expected).map((key) => [key, action[key]]));
}

for (const testCase of cases) {
  test(`made in the editor: ${testCase.name}`, { skip, timeout: TEST_TIMEOUT_MS }, async () => {
    await current.kestrow.recordLoopback();
    const origins = { a: await startOrigin("origin A"), b: await startOrigin("origin B") };
    try {
      const page = await openPage(current.context, current.kestrow.url);
      await newRuleMatching(page, testCase.matchUrl?.(origins) ?? origins.a.url(testCase.path ?? "/hello"));
      await testCase.edit(page, origins);
      for (const [type, summary] of Object.entries(testCase.summaries(origins))) {
        await eventually(async () => (await page.getByTestId(`action-card-${type}`).getByTestId("action-summary").innerText()) === summary);
      }
      await page.getByTestId("rule-save").click();
      await page.getByText("配置已生效").waitFor();

      const [saved, ...others] = await userRules();
      assert.deepEqual(others, []);
      const expected = testCase.expectedActions(origins);
      assert.deepEqual(
        saved.actions.map((action, index) => pickExpectedKeys(action, expected[index] ?? {})),
        expected,
      );
      await testCase.check(origins);
      assert.deepEqual(page.errors, []);
    } finally {
      await origins.a.close();
      await origins.b.close();
    }
  });
}
