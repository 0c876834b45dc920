import jsQR from "jsqr";
import { PNG } from "pngjs";
import { describe, expect, it } from "vitest";
import { qrCodeDataUrl } from "../../../helpers/qrCode";
import { convertSnippet, SNIPPET_FAILURE_TEXT } from "../convertSnippet";
import { jsonToTypeDeclarations, previewJson, SAMPLE_JSON } from "../jsonTools";
import { getLanguageViewType, SNIPPET_LANGUAGES } from "../snippetLanguages";
import { parseToolWindowInit } from "../toolPayload";
import { getToolWorkbenchMeta, TOOL_IDS } from "../toolMeta";

const CURL = `curl 'https://api.example.test/items?q=1' -X 'POST' -H 'Content-Type: application/json' --data-raw '{"name":"it'\\''s"}'`;

describe("the code-snippet languages", () => {
  it("lists 48 targets in menu order, each with a generator except cURL", () => {
    expect(SNIPPET_LANGUAGES).toHaveLength(48);
    expect(SNIPPET_LANGUAGES[0]).toMatchObject({ value: "curl", label: "cURL" });
    expect(SNIPPET_LANGUAGES.at(-1)).toMatchObject({ value: "powershell-webrequest", label: "PowerShell (WebRequest)" });
    expect(SNIPPET_LANGUAGES.filter((language) => !language.generator).map((language) => language.value)).toEqual(["curl"]);
  });

  it.each([
    ["curl", "http"],
    ["http", "http"],
    ["json", "json"],
    ["har", "json"],
    ["javascript-xhr", "javascript"],
    ["node-axios", "javascript"],
    ["python", "text"],
    ["no-such-language", "text"],
  ])("highlights %s output as %s", (value, viewType) => {
    expect(getLanguageViewType(value)).toBe(viewType);
  });
});

describe("convertSnippet", () => {
  it("gives the command itself for cURL and for an unknown target", async () => {
    expect(await convertSnippet("curl", CURL)).toBe(CURL);
    expect(await convertSnippet("cobol", CURL)).toBe(CURL);
  });

  it.each([
    ["python", "requests.post("],
    ["node-axios", "axios"],
    ["go", "http.NewRequest"],
    ["http", "POST /items?q=1 HTTP/1.1"],
  ])("writes %s code for the request", async (language, expected) => {
    const code = await convertSnippet(language, CURL);
    expect(code).toContain(expected);
    expect(code).toContain("api.example.test");
  });

  it("describes the request as JSON indented by four spaces, and as a HAR log of requests", async () => {
    const json = await convertSnippet("json", CURL);
    expect(JSON.parse(json)).toMatchObject({ raw_url: "https://api.example.test/items?q=1", method: "post" });
    expect(json.split("\n")[1]).toMatch(/^ {4}"/);
    const har = JSON.parse(await convertSnippet("har", CURL));
    expect(har.log.entries[0].request).toMatchObject({ method: "POST" });
  });

  it("rejects a command the converter cannot read, which the tool shows as its failure text", async () => {
    await expect(convertSnippet("python", "wget https://a.test/")).rejects.toBeTruthy();
    expect(SNIPPET_FAILURE_TEXT).toBe("生成代码片段失败，请检查 cURL 是否有效。");
  });
});

describe("the JSON tools", () => {
  it.each([
    ["", { kind: "blank" }],
    ["  \n", { kind: "blank" }],
    ['{"a":[1,{"b":null}]}', { kind: "formatted", text: '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}' }],
  ])("previews %j", (input, expected) => {
    expect(previewJson(input)).toEqual(expected);
  });

  it("shows the parser's message for a broken input", () => {
    const preview = previewJson('{"a":');
    expect(preview.kind).toBe("invalid");
    expect(preview.kind === "invalid" && preview.message.length).toBeGreaterThan(0);
  });

  it("declares types for a nested sample", async () => {
    const result = await jsonToTypeDeclarations(JSON.stringify({ user: { id: 1, tags: ["a"], address: { city: "x" } }, ok: true }));
    expect(result.kind).toBe("declarations");
    const text = result.kind === "declarations" ? result.text : "";
    expect(text).toContain("interface RootObject");
    expect(text).toMatch(/user: User;/);
    expect(text).toMatch(/interface User \{[^}]*tags: string\[\];/);
    expect(text).toMatch(/interface Address \{\s*city: string;/);
  });

  it("starts from the sample object and reports blank and broken inputs", async () => {
    expect(JSON.parse(SAMPLE_JSON)).toEqual({ name: "kestrow", version: "1.0.0" });
    expect(SAMPLE_JSON).toContain('\n  "name"');
    expect(await jsonToTypeDeclarations(" ")).toEqual({ kind: "blank" });
    expect((await jsonToTypeDeclarations("{nope")).kind).toBe("invalid");
  });
});

describe("the tool window's initial message", () => {
  it.each([
    ["a JSON text for this tool", JSON.stringify({ toolId: "diff-text", payload: { original: "a" } }), { toolId: "diff-text", payload: { original: "a" } }],
    ["an object for this tool", { toolId: "diff-text", payload: { modified: "b" } }, { toolId: "diff-text", payload: { modified: "b" } }],
    ["a message for another tool", { toolId: "qr-code", payload: { url: "x" } }, undefined],
    ["malformed JSON", "{toolId", undefined],
    ["no object", 42, undefined],
  ])("takes %s", (_name, message, expected) => {
    expect(parseToolWindowInit(message, "diff-text")).toEqual(expected);
  });

  it("names every tool, and no other", () => {
    for (const id of TOOL_IDS) expect(getToolWorkbenchMeta(id)?.title).toBeTruthy();
    expect(getToolWorkbenchMeta("qr-code")?.title).toBe("二维码工具");
    expect(getToolWorkbenchMeta("calculator")).toBeUndefined();
  });
});

describe("the QR image", () => {
  it("encodes the text so that a reader gets it back", async () => {
    const address = "http://127.0.0.1:9090/";
    const dataUrl = await qrCodeDataUrl(address, { width: 220, margin: 2 });
    const png = PNG.sync.read(Buffer.from(dataUrl.split(",")[1]!, "base64"));
    expect(png.width).toBe(220);
    expect(jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data).toBe(address);
  });
});
