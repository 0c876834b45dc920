import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { buildCurlFromRequest, cleanHeaders, generateCurl, generateCurlPretty, shellQuote } from "../../src/helpers/curl";

// What a POSIX shell makes of a command line: its words, one per line, as printf receives them.
function shellWords(commandLine: string, cwd: string): string[] {
  const script = `set -- ${commandLine.replace(/^curl/, "")}; for w in "$@"; do printf '%s\\0' "$w"; done`;
  const out = execFileSync("/bin/sh", ["-c", script], { cwd, encoding: "utf8" });
  return out.split("\0").slice(0, -1);
}

const HOSTILE = ["it's", "$(touch pwned)", "`touch pwned`", "a\nb", '"quoted" \\ back', "; rm -rf x", "@/etc/passwd"];

describe("cURL command lines", () => {
  it("keep every hostile value as one shell word and run nothing", () => {
    const cwd = mkdtempSync(join(tmpdir(), "curl-quote-"));
    for (const value of HOSTILE) {
      const headers = { "X-Test": value };
      const oneLine = generateCurl(`http://example.test/?q=${value}`, `GET${value}`, headers, value);
      expect(shellWords(oneLine, cwd)).toEqual([
        `http://example.test/?q=${value}`,
        "-X",
        `GET${value}`.toUpperCase(),
        "-H",
        `X-Test: ${value}`,
        "--data-raw",
        value,
      ]);
      const pretty = generateCurlPretty(`http://example.test/${value}`, "post", headers, value, "http://127.0.0.1:9000");
      expect(shellWords(pretty, cwd)).toEqual([
        "-X",
        "POST",
        `http://example.test/${value}`,
        "-H",
        `X-Test: ${value}`,
        "--data-raw",
        value,
        "--compressed",
        "--proxy",
        "http://127.0.0.1:9000",
      ]);
    }
    expect(readdirSync(cwd)).toEqual([]);
  });

  it.each([
    ["a method curl has no shortcut for", "propfind", "-X 'PROPFIND'"],
    ["no method", undefined, "-X 'GET'"],
  ])("write the method for %s", (_case, method, expected) => {
    expect(generateCurl("http://a.test/", method, {}, undefined)).toContain(expected);
  });

  it("leave out hop headers, empty values and header-file names, and join list values", () => {
    expect(
      cleanHeaders({
        Host: "a.test",
        "Content-Length": "3",
        Connection: "keep-alive",
        "Proxy-Authorization": "Basic eA==",
        Empty: "",
        "@/etc/passwd": "x",
        Accept: ["a", "b"],
      }),
    ).toEqual([["Accept", "a, b"]]);
  });

  it("ask for decompression only when the request accepted an encoding", () => {
    expect(generateCurl("http://a.test/", "GET", { "Accept-Encoding": "gzip" }, "")).toMatch(/ --compressed$/);
    expect(generateCurl("http://a.test/", "GET", {}, "")).not.toContain("--compressed");
  });

  it("put a URL that looks like an option behind --url", () => {
    expect(shellWords(generateCurl("-o/tmp/x", "GET", {}, ""), tmpdir()).slice(0, 2)).toEqual(["--url", "-o/tmp/x"]);
  });

  it("build from a recorded session, decoding a body held as byte values", () => {
    const line = buildCurlFromRequest({
      url: "http://fallback.test/",
      request: { method: "POST", url: "http://a.test/x", headers: { "Content-Type": "text/plain" }, body: [104, 105] },
    });
    expect(line).toBe(`curl 'http://a.test/x' -X 'POST' -H 'Content-Type: text/plain' --data-raw 'hi'`);
    expect(buildCurlFromRequest({ url: "http://b.test/", method: "get" })).toBe(`curl 'http://b.test/' -X 'GET'`);
    expect(shellQuote("")).toBe("''");
  });
});
