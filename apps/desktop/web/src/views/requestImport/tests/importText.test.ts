import { afterEach, describe, expect, it } from "vitest";
import { setCurlConverterLoaderForTests } from "../../../helpers/curlConverter";
import { applyInitialData, buildRequest, initialComposerForm } from "../../composer/requestModel";
import { importCurl, importFile, importText, isRecognisedImportText } from "../importText";
import { convertOpenApi, sampleOfSchema } from "../openApi";
import { parseHttpRaw, parserRequest } from "../rawRequest";

const feedback = () => {
  const shown: string[] = [];
  return { shown, success: (t: string) => void shown.push(t), error: (t: string) => void shown.push(`error: ${t}`) };
};

describe("recognising pasted text", () => {
  it.each([
    ["a cURL line", "curl https://a.test/", true],
    ["a cURL line with a method", "curl -X POST https://a.test/", true],
    ["a bare curl", "curl ", false],
    ["curl with a quoted URL", "curl 'https://a.test/'", true],
    ["curl with only quotes", "curl '' \"\"", false],
    ["curl followed by a redirect", "curl > out", false],
    ["a raw GET", "GET /a HTTP/1.1\nHost: a.test", true],
    ["a raw request with a lower-case method", "post /a HTTP/1.1", true],
    ["a raw request with a lower-case version", "post /a http/1.1", false],
    ["a raw CONNECT", "CONNECT a.test:443 HTTP/1.1", false],
    ["OpenAPI text holding HTTP/", '{"openapi":"3.0.0","info":{"description":"HTTP/1.1"}}', false],
    ["JSON", '{"a":1}', true],
    ["a JSON list", "[1,2]", true],
    ["broken JSON", "{a", false],
    ["a URL", "https://a.test/", false],
  ])("%s", (_name, text, recognised) => expect(isRecognisedImportText(text)).toBe(recognised));
});

describe("raw requests", () => {
  it.each([
    ["with a Host header", "GET /a?b=1 HTTP/1.1\r\nHost: a.test\r\n\r\n", { method: "GET", url: "https://a.test/a?b=1", httpVersion: "1.1" }],
    ["without a Host header", "GET /a HTTP/1.0\n", { url: "/a", httpVersion: "1.0" }],
    ["with a capitalised HOST", "GET /a HTTP/1.1\nHOST: a.test", { url: "/a" }],
    ["without a version", "put /x", { method: "PUT", url: "/x", httpVersion: "1.1" }],
    ["with a folded header", "GET / HTTP/1.1\nX-A: one\n  two", { headers: { "X-A": "one two" } }],
    ["with a repeated header", "GET / HTTP/1.1\nX-A: 1\nX-A: 2\nx-a: 3", { headers: { "X-A": "2", "x-a": "3" } }],
    ["with a line of spaces before the body", "POST / HTTP/1.1\nX-A: 1\n   \nbody text", { body: "body text", headers: { "X-A": "1" } }],
    ["with a spaced target", "GET /a b HTTP/1.1", { url: "/a b" }],
  ])("%s", (_name, text, expected) => expect(parseHttpRaw(text)).toMatchObject({ type: "raw", ...expected }));

  it.each([
    ["", "Invalid HTTP request: missing request line"],
    ["GET", "Invalid HTTP request line"],
  ])("the parser refuses %j", (text, message) => expect(() => parserRequest(text)).toThrow(message));

  it("reports any failure with one text", () => expect(() => parseHttpRaw("GET")).toThrow("无效的 HTTP Raw 请求格式"));

  it("keeps the headers as a flat list and the body as bytes", () => {
    const parsed = parserRequest("POST /p HTTP/2.0\nA: 1\nB: 2\n\nhé");
    expect(parsed).toMatchObject({ method: "POST", url: "/p", versionMajor: 2, versionMinor: 0, headers: ["A", "1", "B", "2"] });
    expect(new TextDecoder().decode(parsed.body)).toBe("hé");
  });
});

const petStore = {
  openapi: "3.0.0",
  servers: [{ url: "https://api.test/v1" }],
  paths: {
    "/pets": {
      parameters: [{ in: "header", name: "X-Path-Level", example: "ignored" }],
      post: {
        summary: "Add a pet",
        parameters: [{ in: "header", name: "X-Key" }, { in: "header", name: "X-Default", default: "d" }, { in: "query", name: "q" }],
        requestBody: {
          content: {
            "application/json": {
              schema: { type: "object", properties: { id: { type: "integer" }, good: { type: "boolean" }, tags: { type: "array", items: { type: "string" } }, owner: { $ref: "#/x" } } },
            },
          },
        },
      },
      get: { summary: "List pets", description: "All of them" },
    },
    "/pets/{id}": {
      delete: {},
      put: { requestBody: { content: { "text/plain": { example: "plain" } } } },
    },
  },
};

describe("OpenAPI documents", () => {
  it("gives one request per operation, path by path, get before post", () => {
    const requests = convertOpenApi(petStore);
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      "GET https://api.test/v1/pets",
      "POST https://api.test/v1/pets",
      "PUT https://api.test/v1/pets/{id}",
      "DELETE https://api.test/v1/pets/{id}",
    ]);
    expect(requests[0]).toMatchObject({ type: "openapi", headers: {}, body: "", summary: "List pets", description: "All of them" });
    expect(requests[1]!.headers).toEqual({ "X-Key": "", "X-Default": "d", "Content-Type": "application/json" });
    expect(JSON.parse(requests[1]!.body)).toEqual({ id: 0, good: false, tags: ["string"], owner: null });
    expect(requests[2]).toMatchObject({ headers: { "Content-Type": "text/plain" }, body: "plain" });
  });

  it.each([
    [{ type: "integer" }, 0],
    [{ type: "number" }, 0],
    [{ type: "boolean" }, false],
    [{ type: "string" }, "string"],
    [{ type: "object" }, {}],
    [{ type: "array" }, []],
    [{ $ref: "#/components/schemas/Pet" }, null],
    [{ type: "string", example: "rex" }, "rex"],
  ])("samples %j as %j", (schema, sample) => expect(sampleOfSchema(schema)).toEqual(sample));
});

describe("importing text", () => {
  afterEach(() => setCurlConverterLoaderForTests(undefined));

  it.each([
    ["a cURL line with a text body", "curl https://a.test/p --data-raw 'hello world'", { method: "post", url: "https://a.test/p", body: "hello world" }, "CURL 命令解析成功"],
    [
      "a cURL line with a JSON body",
      `curl https://a.test/p?q=1 -H 'Content-Type: application/json' -d '{"a": [1, 2]}'`,
      { url: "https://a.test/p?q=1", headers: { "Content-Type": "application/json" }, body: '{"a": [1, 2]}' },
      "CURL 命令解析成功",
    ],
    ["a raw request", "GET /a HTTP/1.1\nHost: a.test", { type: "raw", url: "https://a.test/a" }, "HTTP Raw 请求解析成功"],
  ])("%s", async (_name, text, expected, message) => {
    const shown = feedback();
    expect(await importText(text, shown)).toMatchObject(expected);
    expect(shown.shown).toEqual([message]);
  });

  it("imports an OpenAPI text as its list of requests", async () => {
    const shown = feedback();
    expect(await importText(JSON.stringify(petStore), shown)).toHaveLength(4);
    expect(shown.shown).toEqual(["导入了 4 个请求"]);
  });

  it.each([
    ["JSON that is no OpenAPI", '{"a":1}', "当前 JSON 不是可导入的 OpenAPI/Swagger 文档", []],
    ["a document with only paths", '{"paths":{"/a":{"get":{}}}}', "无效的 OpenAPI 规范文件", ["error: Incorrect format"]],
    ["a document without operations", '{"openapi":"3.0.0","paths":{}}', "OpenAPI 中未解析出可导入的请求", []],
  ])("refuses %s", async (_name, text, message, shownBefore) => {
    const shown = feedback();
    await expect(importText(text, shown)).rejects.toThrow(message);
    expect(shown.shown).toEqual(shownBefore);
  });

  it("says so when the cURL parser cannot load", async () => {
    setCurlConverterLoaderForTests(() => Promise.reject(new Error("offline")));
    await expect(importText("curl https://a.test/", feedback())).rejects.toThrow("cURL 解析器加载失败，请稍后重试");
  });
});

describe("a cURL line imported into the composer", () => {
  const FORM = "application/x-www-form-urlencoded";
  // What curl itself sends for each line: the same type, and the body's bytes.
  it.each([
    ["a raw JSON body without a type", `curl -X POST 'http://o.test/imp1' --data-raw '{"a":1}'`, FORM, '{"a":1}'],
    ["escapes and blanks in -d", `curl 'http://o.test/p' -d 'a=%20b' -d 'c=x y'`, FORM, "a=%20b&c=x y"],
    ["a --data-binary body that is no form", `curl 'http://o.test/p' --data-binary 'a=1&b'`, FORM, "a=1&b"],
    ["a --data body of plain fields", `curl 'http://o.test/p' --data 'a=1&b=2'`, FORM, "a=1&b=2"],
    ["a JSON body with its type", `curl 'http://o.test/p' -H 'Content-Type: application/json' -d '{"a": [1, 2]}'`, "application/json", '{"a": [1, 2]}'],
  ])("sends %s as curl does", async (_name, line, type, body) => {
    const request = buildRequest(applyInitialData(initialComposerForm(), await importCurl(line)));
    expect(request.method).toBe("POST");
    expect(request.headers["Content-Type"]).toBe(type);
    expect(request.body).toBe(body);
  });

  it("builds fields from --data-urlencode", async () => {
    const form = applyInitialData(initialComposerForm(), await importCurl(`curl 'http://o.test/p' --data-urlencode 'q=a b' --data-urlencode 'r=&'`));
    expect(form.body.bodyType).toBe("x-www-form-urlencoded");
    expect(form.body.formData.map((row) => [row.key, row.value])).toEqual([
      ["q", "a b"],
      ["r", "&"],
    ]);
    expect(buildRequest(form).body).toBe("q=a+b&r=%26");
  });
});

describe("importing files", () => {
  it.each([
    ["api.yaml", "YAML 格式暂不支持，请使用 JSON 格式"],
    ["api.yml", "YAML 格式暂不支持，请使用 JSON 格式"],
    ["api.txt", "仅支持 .json, .yaml, .yml 文件"],
  ])("refuses %s", async (name, message) => {
    await expect(importFile(new File(["{}"], name), feedback())).rejects.toThrow(message);
  });

  it("imports a JSON document, even one whose text holds HTTP/", async () => {
    const shown = feedback();
    const document = { ...petStore, info: { description: "HTTP/1.1 only" } };
    expect(await importFile(new File([JSON.stringify(document)], "pets.json"), shown)).toHaveLength(4);
    expect(shown.shown).toEqual(["成功导入 4 个请求"]);
  });

  it("refuses a JSON file without a version field", async () => {
    const shown = feedback();
    await expect(importFile(new File(['{"paths":{}}'], "a.json"), shown)).rejects.toThrow("无效的 OpenAPI 规范文件");
    expect(shown.shown).toEqual(["error: Incorrect format"]);
  });
});
