import { describe, expect, it } from "vitest";
import { buildRawRequest, buildRawResponse, joinHeaders, parseUrlParts } from "../rawHttp";

describe("raw HTTP text", () => {
  it("parses URL parts", () => {
    expect(parseUrlParts("")).toBeUndefined();
    expect(parseUrlParts("/a?b=1")).toEqual({ domain: "", path: "/a?b=1", protocol: "" });
    expect(parseUrlParts("HTTPS://shop.test/cart?x=1")).toEqual({ domain: "shop.test", path: "/cart?x=1", protocol: "https" });
    expect(parseUrlParts("shop.test")).toEqual({ domain: "shop.test", path: "/", protocol: "http" });
    expect(parseUrlParts("http://[bad")).toEqual({ domain: "http://[bad", path: "/", protocol: "" });
  });

  it("capitalises each part of a header name", () => {
    expect(joinHeaders({ "content-type": "a", "x-request-id": "b" })).toBe("Content-Type: a\r\nX-Request-Id: b");
    expect(joinHeaders({})).toBe("");
  });

  it("writes a request without headers or body as its start line and one CR LF", () => {
    expect(buildRawRequest({ url: "http://a.test/x?y=1" }, undefined)).toBe("GET /x?y=1 HTTP/1.1\r\n");
    expect(buildRawRequest(undefined, "")).toBeUndefined();
  });

  it("writes a request with its version, headers and body", () => {
    const text = buildRawRequest({ method: "POST", url: "http://a.test/p", http_version: "1.0", headers: { host: "a.test" } }, "x=1");
    expect(text).toBe("POST /p HTTP/1.0\r\nHost: a.test\r\n\r\nx=1");
  });

  it("writes a response with its status, headers, Set-Cookie lines and body", () => {
    const text = buildRawResponse({ statusCode: 404, message: "", headers: { "content-type": "text/plain" }, set_cookies: ["a=1", "b=2"] }, new TextEncoder().encode("gone"));
    expect(text).toBe("HTTP/1.1 404\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\ngone");
    expect(buildRawResponse(null, "")).toBeUndefined();
  });
});
