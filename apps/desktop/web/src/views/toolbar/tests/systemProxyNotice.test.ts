import { describe, expect, it } from "vitest";
import { systemProxyNotice } from "../systemProxyNotice";
import { parsePortText } from "../../../stores/proxyPort";

const NOW = 1_000_000;
const on = { enabled: true, expectSelf: true, expiresAt: NOW + 5000 };
const off = { enabled: false, expectSelf: false, expiresAt: NOW + 5000 };

describe("systemProxyNotice", () => {
  it.each([
    ["the echo of the user's own switch on", { enabled: true, is_self_proxy: true }, on, "echo", false],
    ["the echo of the user's own switch off", { enabled: false, is_self_proxy: false }, off, "echo", false],
    ["on, but pointing elsewhere while switching on", { enabled: true, is_self_proxy: false }, on, "系统代理被其他软件修改，请重新开启", true],
    ["an echo after the marker expired", { enabled: true, is_self_proxy: true }, { ...on, expiresAt: NOW }, "系统代理已恢复为 Kestrow", false],
    ["switched off by another program", { enabled: false, is_self_proxy: false }, undefined, "系统代理被禁用，请重新开启", false],
    ["changed by another program", { enabled: true, is_self_proxy: false }, undefined, "系统代理被其他软件修改，请重新开启", false],
  ])("%s", (_name, status, marker, expected, keepMarker) => {
    const result = systemProxyNotice(status, marker, NOW);
    expect(result.notice.kind === "echo" ? "echo" : result.notice.text).toBe(expected);
    expect(result.keepMarker).toBe(keepMarker);
  });
});

describe("parsePortText", () => {
  it.each([
    ["8800", { port: 8800 }],
    [" 8800 ", { port: 8800 }],
    ["1", { port: 1 }],
    ["65535", { port: 65535 }],
    ["0", { error: "端口号需在 1 到 65535 之间" }],
    ["65536", { error: "端口号需在 1 到 65535 之间" }],
    ["70000", { error: "端口号需在 1 到 65535 之间" }],
    ["abc", { error: "端口号需在 1 到 65535 之间" }],
    ["80.5", { error: "端口号需在 1 到 65535 之间" }],
    ["-1", { error: "端口号需在 1 到 65535 之间" }],
    ["   ", { error: "请输入代理端口" }],
  ])("%j gives %j", (text, expected) => {
    expect(parsePortText(text)).toEqual(expected);
  });
});
