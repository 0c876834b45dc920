import { describe, expect, test } from "vitest";
import { parseUrlCandidate, parseUrlsToMatch, filterUrlCandidatesToMatch } from "../model/urlMatch";
import { parsePortDraft, validateHostMatcherValue, validateRuleAction, validateRuleDraft, validateRuleMatch } from "../model/validation";
import type { ForwardRule } from "../model/types";

describe("port input", () => {
  test.each([
    ["", undefined],
    ["8080", undefined],
    ["80,443", undefined],
    ["80，443", undefined],
    ["3000-4000", undefined],
    ["0", "端口必须在 1 到 65535 之间"],
    ["70000", "端口必须在 1 到 65535 之间"],
    ["80, 443-8080", "端口范围格式无效"],
    ["8080-80", "端口范围的起始值不能大于结束值"],
    ["-80", "起始端口必须在 1 到 65535 之间"],
    ["80,,81", "端口列表格式无效"],
    ["abc", "端口格式无效"],
  ])("%j -> %s", (text, message) => {
    expect(parsePortDraft(text).error).toBe(message);
  });
});

describe("match conditions", () => {
  test.each([
    ["api.example.com", undefined],
    ["*.example.com", undefined],
    ["{env}-api.example.com", undefined],
    ["10.0.0.*", undefined],
    ["[::1]", undefined],
    ["", "域名不能为空"],
    ["a b.com", "域名中不能包含空白字符"],
    ["a..com", "域名格式无效"],
    ["-a.com", "域名格式无效"],
    ["a_b.com", "域名格式无效"],
  ])("host %j -> %s", (host, message) => {
    expect(validateHostMatcherValue(host)).toBe(message);
  });

  test("every problem of a match is listed with its place", () => {
    expect(
      validateRuleMatch({
        domains: [{ type: "exact", value: "{host}.test" }, { type: "exact", value: "" }],
        path: { type: "exact", value: "api" },
        port: { type: "single", value: 70000 },
        method: { type: "list", value: [] },
        query: { "a=b": { type: "exact", value: "" } },
        headers: { "Bad Name": { type: "exists", value: "" } },
      }),
    ).toEqual([
      "命名变量与内置变量冲突: host",
      "请求地址 2: 域名不能为空",
      "请求地址 2: 域名不能为空",
      "路径: 路径必须以 / 开头",
      "端口: 端口必须在 1 到 65535 之间",
      "HTTP 方法不能为空",
      "Query a=b: Query 参数名不能包含 & 或 =",
      "Query a=b: Query 值不能为空",
      "Header Bad Name: Header 名称格式无效",
    ]);
  });

  test.each([
    [{ type: "reject", status: 200, mode: "network_error" }, undefined],
    [{ type: "reject", status: 200, mode: "response" }, "动作 1: 拒绝响应状态码必须在 400 到 599 之间"],
    [{ type: "forward", subType: "content", content: "" }, undefined],
    [{ type: "forward", subType: "content" }, "动作 1: 静态内容不能为空"],
    [{ type: "forward", subType: "local_dir", filePath: " " }, "动作 1: 目录路径不能为空"],
    [{ type: "map_remote", target: "" }, "动作 1: 目标地址不能为空"],
    [{ type: "select_upstream_proxy", proxyType: "Http", host: "p.test", port: 0 }, "动作 1: 端口必须在 1 到 65535 之间"],
    [{ type: "delay_response", delayMs: { min: 5, max: 1 } }, "动作 1: 响应延迟最小值不能大于最大值"],
    [{ type: "rate_limit", requestSpeed: { max: 0 } }, "动作 1: 请求限速最大速率必须大于 0"],
  ])("action %j -> %s", (action, message) => {
    expect(validateRuleAction(action as never, 0)).toBe(message);
  });

  test("a rule id with capitals is refused", () => {
    const rule: ForwardRule = { id: "Rule_A", description: "", enabled: true, match: {}, actions: [] };
    expect(validateRuleDraft(rule, [rule], rule.id)).toEqual(["规则 ID 仅支持小写字母、数字、点、下划线和中划线"]);
  });
});

describe("URLs into conditions", () => {
  test("a full URL gives protocol, host, port, path and query", () => {
    expect(parseUrlCandidate("HTTPS://Api.Example.com:8443/v1/users?id=7&debug&name=a%20b#top")).toEqual({
      protocol: "https",
      domain: { type: "exact", value: "Api.Example.com" },
      port: 8443,
      path: { type: "exact", value: "/v1/users" },
      query: {
        debug: { type: "exists", value: "" },
        id: { type: "exact", value: "7" },
        name: { type: "exact", value: "a b" },
      },
    });
  });

  test.each(["ftp://a.test/x", "a.test:99999/x", "http://a.test/?=1", "http://a b.test/"])("%s cannot be parsed", (text) => {
    expect(parseUrlCandidate(text)).toBeUndefined();
  });

  test("two hosts with the same wildcard path make one match", () => {
    const result = parseUrlsToMatch(["https://a.test/api/*", "https://b.test/api/*"]);
    expect(result).toEqual({
      ok: true,
      match: {
        domains: [
          { type: "exact", value: "a.test" },
          { type: "exact", value: "b.test" },
        ],
        originProtocol: "https",
        path: { type: "wildcard", value: "/api/*" },
      },
      urls: ["https://a.test/api/*", "https://b.test/api/*"],
    });
  });

  test("URLs that differ in path are refused; invalid ones are filtered out", () => {
    expect(parseUrlsToMatch(["https://a.test/x", "https://b.test/y"])).toMatchObject({ ok: false, reason: "inconsistent_urls" });
    const filtered = filterUrlCandidatesToMatch({ input: "https://a.test/x\nhttps://b .test/x", currentUrls: [] });
    expect(filtered.validUrls).toEqual(["https://a.test/x"]);
    expect(filtered.invalidUrls).toEqual(["https://b .test/x"]);
  });
});
