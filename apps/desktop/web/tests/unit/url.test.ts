import { describe, expect, it } from "vitest";
import {
  extractHostname,
  normalizeMatchedRules,
  normalizeOptionalText,
  parseHostPort,
  parseSessionUrlParts,
} from "../../src/helpers";

describe("parseHostPort", () => {
  const rows: [name: string, input: string, host: string, port: string][] = [
    ["empty text", "", "", ""],
    ["blank text", "   ", "", ""],
    ["absolute URL with explicit port", "https://example.com:8443/a?b", "example.com", "8443"],
    ["absolute URL with default port", "http://example.com/", "example.com", ""],
    ["host and port", "example.com:443", "example.com", "443"],
    ["trimmed host", "  api.test  ", "api.test", ""],
    ["foreign scheme removed", "WSS+X://svc.local:9000/path", "svc.local", "9000"],
    ["path cut", "example.com/a/b", "example.com", ""],
    ["query cut", "example.com:81?x=1", "example.com", "81"],
    ["fragment cut", "example.com#top", "example.com", ""],
    ["bracketed IPv6 with port", "[::1]:8080", "[::1]", "8080"],
    ["bracketed IPv6 without port", "[2001:db8::1]", "[2001:db8::1]", ""],
    ["bare IPv6 is all host", "2001:db8::1", "2001:db8::1", ""],
    ["port that is not digits", "example.com:http", "example.com:http", ""],
    ["absolute IPv6 URL", "http://[::1]:9000/x", "[::1]", "9000"],
    ["IPv4 address and port", "127.0.0.1:40663", "127.0.0.1", "40663"],
    ["special scheme without slashes, read as the URL parser reads it", "http:example.com:82", "example.com", "82"],
  ];
  it.each(rows)("%s", (_name, input, host, port) => {
    expect(parseHostPort(input)).toEqual({ host, port });
  });
});

describe("extractHostname", () => {
  const rows: [string, string][] = [
    ["", ""],
    ["https://Example.COM:8443/x", "example.com"],
    ["example.com:8080/path", "example.com"],
    ["[::1]:80", "[::1]"],
  ];
  it.each(rows)("%s -> %s", (input, expected) => {
    expect(extractHostname(input)).toBe(expected);
  });
});

describe("parseSessionUrlParts", () => {
  const rows: [string, Parameters<typeof parseSessionUrlParts>[0], ReturnType<typeof parseSessionUrlParts>][] = [
    ["http URL fills everything", { url: "http://a.test:8080/p?q=1" }, { protocol: "http", domain: "a.test", path: "/p?q=1", port: "8080" }],
    ["given parts win", { url: "https://a.test/x", protocol: " h2 ", domain: "b.test", path: "/given" }, { protocol: "h2", domain: "b.test", path: "/given", port: "" }],
    ["CONNECT authority", { url: "a.test:443", protocol: "https" }, { protocol: "https", domain: "a.test", path: "", port: "443" }],
    ["authority and path without scheme", { url: "a.test:81/x/y" }, { protocol: "", domain: "a.test", path: "/x/y", port: "81" }],
    ["upper-case scheme", { url: "HTTPS://A.test/" }, { protocol: "https", domain: "a.test", path: "/", port: "" }],
    ["nothing given", {}, { protocol: "", domain: "", path: "", port: "" }],
  ];
  it.each(rows)("%s", (_name, input, expected) => {
    expect(parseSessionUrlParts(input)).toEqual(expected);
  });
});

describe("normalizeMatchedRules", () => {
  const rows: [string, unknown, ReturnType<typeof normalizeMatchedRules>][] = [
    ["not a list", { rule_id: "a" }, []],
    ["blank text and object without id clean to nothing", ["  ", { rule_name: "x" }], []],
    ["text entry", [" r1 "], [{ rule_id: "r1", rule_name: "r1", matched_conditions: [], action_type: null }]],
    [
      "object entry",
      [{ rule_id: " r2 ", rule_name: "Two", matched_conditions: ["url"], action_type: "block" }],
      [{ rule_id: "r2", rule_name: "Two", matched_conditions: ["url"], action_type: "block" }],
    ],
    [
      "object entry with odd fields",
      [{ rule_id: "r3", matched_conditions: "url" }, null, 7],
      [{ rule_id: "r3", rule_name: null, matched_conditions: [], action_type: null }],
    ],
  ];
  it.each(rows)("%s", (_name, input, expected) => {
    expect(normalizeMatchedRules(input)).toEqual(expected);
  });
});

describe("normalizeOptionalText", () => {
  it.each([
    [" a ", "a"],
    ["   ", undefined],
    [3, undefined],
    [null, undefined],
  ] as const)("%j", (input, expected) => {
    expect(normalizeOptionalText(input)).toBe(expected);
  });
});
