import { describe, expect, it } from "vitest";
import { buildViewTypeOptions, getViewTypeLabel, inferViewTypeFromContentType, type ViewType } from "../viewTypes";

describe("inferViewTypeFromContentType", () => {
  const cases: [string | undefined, ViewType][] = [
    [undefined, "text"],
    ["", "text"],
    ["application/json", "json"],
    ["application/problem+json; charset=utf-8", "json"],
    ["Text/HTML; charset=UTF-8", "html"],
    ["text/css", "css"],
    ["text/javascript", "javascript"],
    ["application/ecmascript", "javascript"],
    ["image/svg+xml", "xml"],
    ["application/xml", "xml"],
    ["application/x-yaml", "yaml"],
    ["multipart/form-data; boundary=x", "text"],
    ["application/x-www-form-urlencoded", "text"],
    ["text/plain", "text"],
    ["image/png", "image"],
    ["audio/mpeg", "audio"],
    ["video/mp4", "video"],
    ["application/pdf", "pdf"],
    ["font/woff2", "font"],
    ["application/octet-stream", "hex"],
    ["application/zip", "hex"],
    ["something/else", "text"],
  ];
  it.each(cases)("%s gives %s", (contentType, expected) => {
    expect(inferViewTypeFromContentType(contentType)).toBe(expected);
  });
});

describe("buildViewTypeOptions", () => {
  const cases: [ViewType, ViewType, ViewType[]][] = [
    ["json", "hex", ["json", "text", "hex"]],
    ["json", "json", ["json", "text", "hex"]],
    ["text", "text", ["text", "hex"]],
    ["hex", "hex", ["text", "hex"]],
    ["image", "xml", ["image", "xml", "text", "hex"]],
  ];
  it.each(cases)("inferred %s, current %s", (inferred, current, expected) => {
    expect(buildViewTypeOptions(inferred, current)).toEqual(expected);
  });
});

describe("getViewTypeLabel", () => {
  it("labels listed types and upper-cases others", () => {
    expect(getViewTypeLabel("javascript")).toBe("JS");
    expect(getViewTypeLabel("textplain")).toBe("Text");
    expect(getViewTypeLabel("protobuf")).toBe("PROTOBUF");
  });
});
