import { describe, expect, it } from "vitest";
import { labelForHash } from "../../src/shell/platform";

describe("window label of a route", () => {
  it.each([
    ["", "main"],
    ["#/", "main"],
    ["#/settings", "settings"],
    ["#/request", "send-request"],
    ["#/request/abc/detach", "detached-request"],
    ["#/breakpoints", "breakpoints"],
    ["#/tools/json-preview", "tool-workbench-json-preview"],
    ["#/bypass-rules", "bypass-rules"],
    ["#/mobile-test", "mobile-test"],
    ["#/bypass-rules?x=1", "bypass-rules"],
    ["#/unknown", "unknown-route"],
    ["#/nope/deep", "unknown-route"],
    ["#/rules", "unknown-route"],
    ["#/tools", "unknown-route"],
  ])("%s -> %s", (hash, label) => {
    expect(labelForHash(hash)).toBe(label);
  });
});
