import { describe, expect, it } from "vitest";
import type { SessionDetailResponse } from "../../../bindings/generated";
import { mapSessionDetailToItem } from "../sessionDetailItem";

const detail = (patch: Partial<SessionDetailResponse> = {}): SessionDetailResponse =>
  ({
    id: "s1",
    connection_id: "c1",
    protocol: "HTTP/1.1",
    method: "POST",
    url: "https://a.test/p?q=1",
    status_code: 201,
    request_headers: {},
    response_headers: {},
    timing: { total_ms: 12, ttfb_ms: 5 },
    timing_detail: null,
    tls: null,
    proxy: null,
    request: { method: "POST", url: "https://a.test/p?q=1", headers: { a: "1" }, body: "x", body_storage: null, body_size: 1 },
    response: { status_code: 201, status_message: "Created", headers: {}, body_type: "json", set_cookies: ["k=v"] },
    dns: null,
    created_at: 1700000000123,
    has_request_body: true,
    has_response_body: false,
    client_ip: "127.0.0.1",
    client_port: "5123",
    process_id: "x12",
    process_name: null,
    user_agent: null,
    ...patch,
  }) as SessionDetailResponse;

describe("a session detail as a store item", () => {
  it("maps the fields the detail panel reads", () => {
    expect(mapSessionDetailToItem(detail())).toMatchObject({
      id: "s1",
      connectionId: "c1",
      domain: "a.test",
      path: "/p?q=1",
      clientIp: "127.0.0.1",
      clientPort: 5123,
      processId: null,
      processName: "",
      protocolMsg: "HTTP/1.1",
      durationMs: 12,
      ttfb: 5,
      status: 201,
      statusMessage: "Created",
      resourceType: "json",
      time: 1700000000123,
      request: { method: "POST", headers: { a: "1" }, body: "x", bodyTruncated: false, bodySize: 1 },
      response: { statusCode: 201, message: "Created", setCookies: ["k=v"] },
    });
  });

  it("takes the headers the stored detail carries at its top level", () => {
    const item = mapSessionDetailToItem(
      detail({
        request_headers: { Host: "a.test", "X-Req": "1" },
        response_headers: { "Content-Type": "text/plain" },
        request: { method: "POST", url: "https://a.test/p?q=1", body: "x", body_storage: null, body_size: 1 },
        response: { status_code: 201, status_message: "Created", body_type: "json" },
      } as unknown as Partial<SessionDetailResponse>),
    );
    expect(item.request?.headers).toEqual({ Host: "a.test", "X-Req": "1" });
    expect(item.response?.headers).toEqual({ "Content-Type": "text/plain" });
  });

  // What the native side answers for a stored session: no request or response records, the
  // headers and the body flags at the top level.
  const stored = (patch: Partial<SessionDetailResponse> = {}) =>
    detail({
      request: null,
      response: null,
      request_headers: { Host: "a.test", "X-Req": "1" },
      response_headers: { "Content-Type": "text/plain" },
      ...patch,
    });

  it.each([
    [
      "a stored session's request and response from its top-level fields",
      stored(),
      {
        request: { method: "POST", url: "https://a.test/p?q=1", headers: { Host: "a.test", "X-Req": "1" }, bodyType: "file", bodyTruncated: false },
        response: { statusCode: 201, headers: { "Content-Type": "text/plain" }, bodyType: null, setCookies: [] },
        resourceType: null,
      },
    ],
    [
      "a stored session without bodies",
      stored({ has_request_body: false, has_response_body: true }),
      { request: { bodyType: null, bodyPath: null }, response: { bodyType: "file" } },
    ],
    [
      "a stored session that got no response",
      stored({ status_code: 0, response_headers: {}, has_response_body: false }),
      { request: { headers: { Host: "a.test", "X-Req": "1" } }, response: null },
    ],
    ["a URL that is no http URL", detail({ url: "ws-frame" }), { domain: "", path: "" }],
  ])("maps %s", (_name, given, expected) => expect(mapSessionDetailToItem(given)).toMatchObject(expected));
});
