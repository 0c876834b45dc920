import { describe, expect, test, vi } from "vitest";
import type { SessionItem } from "../../../stores/sessionStore";
import { rawResponseText } from "../compareRetry";
import {
  INTERNAL_RETRY_MARK_HEADER,
  assertRetryOptions,
  buildRetryRequestParams,
  createTemporaryBreakpointRule,
  executeRequestRetry,
  type RetryDeps,
} from "../retry";

const session: SessionItem = {
  id: "s1",
  url: "https://api.example.test:8443/items?id=1?junk=2",
  method: "post",
  request: { headers: { "content-type": "text/plain", "x-a": "1" }, body: "hello" },
};

const ok = <T>(data: T) => Promise.resolve({ status: "ok" as const, data });
const err = (error: string) => Promise.resolve({ status: "error" as const, error });

function fakeDeps(overrides: Partial<RetryDeps> = {}) {
  const sent: unknown[] = [];
  const rules: string[] = [];
  const deps: Partial<RetryDeps> = {
    sendRequest: (params) => {
      sent.push(params);
      return ok({ status: 200 });
    },
    upsertForwardRuleConfig: (rule) => {
      rules.push(`+${rule.id}`);
      return ok(null);
    },
    deleteForwardRuleConfig: (id) => {
      rules.push(`-${id}`);
      return ok(null);
    },
    loadRequestBody: async () => ({ kind: "text", text: "hello" }),
    wait: vi.fn(async () => {}),
    openBreakpointWindow: vi.fn(),
    createToken: () => "retry_tok",
    createRuleId: () => "tmp_retry_bp_x",
    ...overrides,
  };
  return { deps, sent, rules };
}

describe("retry options", () => {
  test.each([
    [0, 0, "重试次数必须是 1-100 的整数"],
    [101, 0, "重试次数必须是 1-100 的整数"],
    [2.5, 0, "重试次数必须是 1-100 的整数"],
    [Number.NaN, 0, "重试次数必须是 1-100 的整数"],
    [1, 60001, "重试间隔必须是 0-60000 的整数(ms)"],
    [1, -1, "重试间隔必须是 0-60000 的整数(ms)"],
  ])("attempts %s, interval %s: %s", (attempts, interval, message) => {
    expect(() => assertRetryOptions(attempts, interval)).toThrow(message);
  });

  test("the bounds themselves are accepted", () => expect(() => assertRetryOptions(100, 60000)).not.toThrow());
});

describe("request parameters", () => {
  test("the stored request with extra headers over it; text stays text, bytes travel as Base64", () => {
    expect(buildRetryRequestParams(session, "http://127.0.0.1:9090", { "x-a": "2" }, { kind: "text", text: "hello" })).toEqual({
      url: session.url,
      method: "POST",
      headers: { "content-type": "text/plain", "x-a": "2" },
      body: "hello",
      body_base64: null,
      proxy: "http://127.0.0.1:9090",
      timeout_secs: null,
    });
    const binary = buildRetryRequestParams(session, "", {}, { kind: "bytes", bytes: Uint8Array.of(0, 255, 254, 65) });
    expect(binary).toMatchObject({ body: null, body_base64: "AP/+QQ==", proxy: null });
  });

  test("the temporary rule matches only the marked repeat and removes the mark", () => {
    const rule = createTemporaryBreakpointRule({ item: session, ruleId: "tmp_retry_bp_1", markerValue: "tok", breakpointMode: "response" }) as unknown as Record<string, unknown>;
    expect(rule).toMatchObject({
      id: "tmp_retry_bp_1",
      description: `Temporary retry breakpoint for POST ${session.url}`,
      enabled: true,
      stopAfterMatched: false,
      match: {
        domain: { type: "exact", value: "api.example.test" },
        path: { type: "exact", value: "/items" },
        query: { id: { type: "exact", value: "1" } },
        method: { type: "single", value: "POST" },
        headers: { [INTERNAL_RETRY_MARK_HEADER]: { type: "exact", value: "tok" } },
      },
      actions: [
        { type: "breakpoint", mode: "response", timeoutSec: 60 },
        { type: "modify_request", operations: [{ type: "remove_request_headers", keys: [INTERNAL_RETRY_MARK_HEADER] }] },
      ],
    });
  });
});

describe("executeRequestRetry", () => {
  test("attempts run one after another with the interval between them, failures counted", async () => {
    let n = 0;
    const { deps } = fakeDeps({ sendRequest: () => (++n === 2 ? err("boom") : ok({})) });
    const result = await executeRequestRetry({ item: session, proxyUrl: null, attempts: 3, intervalMs: 10 }, deps);
    expect(result).toEqual({ attempts: 3, successCount: 2, failureCount: 1, failures: [{ attempt: 2, error: "boom" }] });
    expect(deps.wait).toHaveBeenCalledTimes(2);
  });

  test("a breakpoint retry sends one marked request and deletes its rule afterwards, even on failure", async () => {
    const { deps, sent, rules } = fakeDeps();
    deps.sendRequest = (params) => {
      sent.push(params);
      return Promise.reject(new Error("socket closed"));
    };
    const result = await executeRequestRetry({ item: session, proxyUrl: null, attempts: 5, intervalMs: 0, breakpointMode: "both", openBreakpointWindowFirst: true }, deps);
    expect(sent).toHaveLength(1);
    expect((sent[0] as { headers: Record<string, string> }).headers[INTERNAL_RETRY_MARK_HEADER]).toBe("retry_tok");
    expect(rules).toEqual(["+tmp_retry_bp_x", "-tmp_retry_bp_x"]);
    expect(result.failures).toEqual([{ attempt: 1, error: "socket closed" }]);
    expect(deps.openBreakpointWindow).toHaveBeenCalledWith("s1");
  });

  // The limit the breakpoint shows is the one that applies: the repeat is not given up while its
  // breakpoints may still hold it (each up to its timeout), and then has the usual time to finish.
  test.each([
    ["both", 60 + 60 + 30],
    ["response", 60 + 30],
  ] as const)("a %s breakpoint retry waits %i s for its answer; a plain retry the usual time", async (breakpointMode, seconds) => {
    const held = fakeDeps();
    await executeRequestRetry({ item: session, proxyUrl: null, attempts: 1, intervalMs: 0, breakpointMode }, held.deps);
    expect(held.sent).toMatchObject([{ timeout_secs: seconds }]);
    const plain = fakeDeps();
    await executeRequestRetry({ item: session, proxyUrl: null, attempts: 1, intervalMs: 0 }, plain.deps);
    expect(plain.sent).toMatchObject([{ timeout_secs: null }]);
  });

  test("no rule, nothing sent; a rule left behind is reported", async () => {
    const refused = fakeDeps({ upsertForwardRuleConfig: () => err("") });
    await expect(executeRequestRetry({ item: session, proxyUrl: null, attempts: 1, intervalMs: 0, breakpointMode: "both" }, refused.deps)).rejects.toThrow("创建临时断点规则失败");
    expect(refused.sent).toEqual([]);
    const kept = fakeDeps({ deleteForwardRuleConfig: () => err("locked") });
    const result = await executeRequestRetry({ item: session, proxyUrl: null, attempts: 1, intervalMs: 0, breakpointMode: "both" }, kept.deps);
    expect(result.cleanupError).toBe("locked");
  });

  test("a body that cannot be read stops the retry before anything is sent", async () => {
    const { deps, sent } = fakeDeps({ loadRequestBody: () => Promise.reject(new Error("读取请求体失败: gone")) });
    await expect(executeRequestRetry({ item: session, proxyUrl: null, attempts: 1, intervalMs: 0 }, deps)).rejects.toThrow("读取请求体失败");
    expect(sent).toEqual([]);
  });
});

describe("raw response texts", () => {
  test.each([
    [200, "OK", { a: "1" }, "body", "HTTP/1.1 200 OK\r\na: 1\r\n\r\nbody"],
    ["x", "", {}, "", "HTTP/1.1 0\r\n"],
    [404, null, { "Set-Cookie": "k=v" }, "", "HTTP/1.1 404\r\nSet-Cookie: k=v\r\n"],
  ])("%s %s", (code, message, headers, body, expected) => {
    expect(rawResponseText(code, message, headers, body)).toBe(expected);
  });
});
