import { describe, expect, it } from "vitest";
import { createEmptyKeyValueRow } from "../../../components/keyValueRows";
import {
  applyInitialData,
  buildRequest,
  createCurlCommand,
  currentRequestData,
  defaultProxyUrl,
  effectiveUrl,
  initialComposerForm,
  proxyForSend,
  setQueryRows,
  setUrlText,
  shellEscape,
  type ComposerForm,
} from "../requestModel";

const form = (patch: Partial<ComposerForm> = {}): ComposerForm => ({ ...initialComposerForm(), urlText: "http://a.test/x", ...patch });
const rows = (pairs: [string, string, boolean?][]) => pairs.map(([key, value, enabled = true]) => createEmptyKeyValueRow({ key, value, enabled }));

describe("the URL text and the query rows", () => {
  it("rebuilds the rows from a typed query, and rewrites the URL when a row is disabled", () => {
    const typed = setUrlText(initialComposerForm(), "http://a.test/p?a=1&b=x y");
    expect(typed.queryRows.map((r) => [r.key, r.value, r.enabled])).toEqual([
      ["a", "1", true],
      ["b", "x y", true],
    ]);
    expect(effectiveUrl(typed.urlText, typed.queryRows)).toBe("http://a.test/p?a=1&b=x+y");
    const disabled = setQueryRows(typed, typed.queryRows.map((r) => (r.key === "b" ? { ...r, enabled: false } : r)));
    expect(disabled.urlText).toBe("http://a.test/p?a=1");
  });

  it.each([
    ["no question mark", "http://a.test/p", 1, "http://a.test/p"],
    ["a relative path", "/p?k=v", 1, "/p?k=v"],
    ["an empty query", "http://a.test/p?", 1, "http://a.test/p"],
    ["a fragment after the query", "http://a.test/p?k=v#frag", 1, "http://a.test/p?k=v"],
  ])("%s", (_name, text, rowCount, sent) => {
    const next = setUrlText(initialComposerForm(), text);
    expect(next.queryRows).toHaveLength(rowCount);
    expect(effectiveUrl(next.urlText, next.queryRows)).toBe(sent);
  });
});

describe("building the request", () => {
  it.each([
    ["an empty URL", form({ urlText: "" }), "Please enter a URL"],
    ["a relative URL", form({ urlText: "/x" }), "Invalid URL"],
    ["a form-data POST", form({ method: "POST", body: { ...initialComposerForm().body, bodyType: "form-data" } }), "Form-data is not supported yet when using proxy mode"],
  ])("refuses %s", (_name, input, message) => {
    expect(() => buildRequest(input)).toThrow(message);
  });

  it.each([
    ["a POST with empty JSON sends no body but the JSON type", "POST", "json", "", undefined, "application/json"],
    ["a POST with JSON sends it", "POST", "json", '{"a":1}', '{"a":1}', "application/json"],
    ["a GET with JSON sends neither", "GET", "json", '{"a":1}', undefined, undefined],
    ["a POST of raw text sends it untyped", "POST", "raw", "hi", "hi", undefined],
    ["a POST of a binary kind sends no body", "POST", "binary", "", undefined, undefined],
  ] as const)("%s", (_name, method, bodyType, bodyContent, body, contentType) => {
    const built = buildRequest(form({ method, body: { ...initialComposerForm().body, bodyType, bodyContent } }));
    expect(built.body).toBe(body);
    expect(built.headers["Content-Type"]).toBe(contentType);
  });

  it("sends url-encoded form rows with their type", () => {
    const built = buildRequest(form({ method: "PUT", body: { ...initialComposerForm().body, bodyType: "x-www-form-urlencoded", formData: rows([["a b", "c&d"], ["", "x"], ["off", "1", false]]) } }));
    expect(built.body).toBe("a+b=c%26d");
    expect(built.headers["Content-Type"]).toBe("application/x-www-form-urlencoded");
  });

  it("skips rows without a key or disabled, and a later row of the same name wins", () => {
    const built = buildRequest(form({ headerRows: rows([["", "x"], ["X-A", "1"], ["X-A", "2"], ["X-B", "3", false]]) }));
    expect(built.headers).toEqual({ "X-A": "2" });
  });

  it("hands over a form-data body as no body, unchecked", () => {
    expect(currentRequestData(form({ urlText: "", method: "POST", body: { ...initialComposerForm().body, bodyType: "form-data" } }))).toEqual({ method: "POST", url: "", headers: {}, body: undefined });
  });
});

describe("initial data", () => {
  it("upper-cases the method, rebuilds the query rows, replaces the headers and infers the body", () => {
    const applied = applyInitialData(form({ headerRows: rows([["Old", "1"]]) }), {
      method: "post",
      url: "https://a.test/p?q=1",
      headers: { "content-type": "application/json", "X-A": "b" },
      body: { a: [1] },
    });
    expect(applied.method).toBe("POST");
    expect(applied.urlText).toBe("https://a.test/p?q=1");
    expect(applied.queryRows.map((r) => r.key)).toEqual(["q"]);
    expect(applied.headerRows.map((r) => [r.key, r.value])).toEqual([
      ["content-type", "application/json"],
      ["X-A", "b"],
    ]);
    expect(applied.body.bodyType).toBe("json");
    expect(applied.body.bodyContent).toBe('{\n    "a": [\n        1\n    ]\n}');
  });

  it.each([
    ["form text with the form type", { "Content-Type": "application/x-www-form-urlencoded" }, "a=1&b=2", "x-www-form-urlencoded"],
    ["plain text", {}, "hello", "raw"],
    ["an empty body keeps the kind", {}, "", "json"],
  ])("reads %s", (_name, headers, body, kind) => {
    expect(applyInitialData(initialComposerForm(), { headers, body }).body.bodyType).toBe(kind);
  });

  it("leaves the header rows when the map is empty", () => {
    const kept = rows([["X", "1"]]);
    expect(applyInitialData(form({ headerRows: kept }), { headers: {} }).headerRows).toBe(kept);
  });
});

describe("the cURL line and the proxy", () => {
  it.each([
    ["a GET without headers", { url: "http://a.test/", method: "GET", headers: {}, body: undefined }, "curl 'http://a.test/'"],
    [
      "a POST with a quoted body and a proxy",
      { url: "http://a.test/", method: "POST", headers: { "X-A": "it's" }, body: "it's", proxy: "http://127.0.0.1:8800" },
      "curl 'http://a.test/' -X 'POST' -H 'X-A: it'\\''s' --data-raw 'it'\\''s' --proxy 'http://127.0.0.1:8800'",
    ],
  ])("%s", (_name, request, line) => {
    expect(createCurlCommand(request)).toBe(line);
  });

  it("escapes an empty text as two quotes", () => expect(shellEscape("")).toBe("''"));

  it.each([
    [true, "http://p:1", "http://p:1"],
    [true, "  ", null],
    [false, "http://p:1", null],
  ])("switch %s with %j uses %j", (on, text, proxy) => expect(proxyForSend(on, text)).toBe(proxy));

  it.each([
    [undefined, undefined, "http://127.0.0.1:8800"],
    ["0.0.0.0", 9000, "http://127.0.0.1:9000"],
    ["10.0.0.2", 8888, "http://10.0.0.2:8888"],
  ])("default proxy for %s:%s", (host, port, url) => expect(defaultProxyUrl(host, port)).toBe(url));
});
