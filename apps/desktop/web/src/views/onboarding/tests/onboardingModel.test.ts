import { describe, expect, it } from "vitest";
import {
  curlCommandLine,
  formatCaptureDuration,
  getCertificateStatusMeta,
  isMatchingCapturedRequest,
  mapOnboardingCurlErrorMessage,
  normalizeBrowserChoice,
  resolveCaptureProxyTarget,
  TEST_CAPTURE_URL,
} from "../onboardingModel";

describe("the onboarding model", () => {
  it.each([
    [{ installed: true, trusted: true }, "green", "根证书已信任，HTTPS 抓包已就绪"],
    [{ installed: false, trusted: true }, "green", "根证书已信任，HTTPS 抓包已就绪"],
    [{ installed: true, trusted: false }, "amber", "根证书已安装，但系统尚未信任"],
    [{ installed: false, trusted: false }, "gray", "根证书尚未安装"],
    [undefined, "gray", "根证书尚未安装"],
  ])("certificate %j reads %s %s", (status, tone, text) => {
    expect(getCertificateStatusMeta(status)).toEqual({ tone, text });
  });

  it.each([
    [{ host: "0.0.0.0", port: 9000 }, { proxyHost: "10.0.0.2", proxyPort: 8801 }, { host: "127.0.0.1", port: 9000 }],
    [{ host: "::", port: 0 }, { proxyHost: "x", proxyPort: 8801 }, { host: "127.0.0.1", port: 8801 }],
    [undefined, { proxyHost: "192.168.1.5", proxyPort: 0 }, { host: "192.168.1.5", port: 8800 }],
    [{ host: "", port: 7000 }, {}, { host: "127.0.0.1", port: 7000 }],
  ])("capture target of %j and store %j is %j", (config, store, expected) => {
    expect(resolveCaptureProxyTarget(config, store)).toEqual(expected);
  });

  it.each([
    [undefined, "执行测试请求失败，请复制命令手动运行。"],
    ["未找到 curl 命令", "当前系统无法直接执行 curl，请复制命令后在终端中运行。"],
    ["curl: command Not Found", "当前系统无法直接执行 curl，请复制命令后在终端中运行。"],
    ["Operation timed out after 10s", "执行测试请求失败，请检查网络或代理状态后重试。"],
    ["Could not resolve host", "执行测试请求失败，请检查网络或代理状态后重试。"],
    ["Failed to connect to 127.0.0.1", "执行测试请求失败，请检查网络或代理状态后重试。"],
    ["exit 60", "执行测试请求失败，请复制命令手动运行。"],
  ])("curl error %j maps to %j", (text, expected) => {
    expect(mapOnboardingCurlErrorMessage(text)).toBe(expected);
  });

  it.each([
    [{ id: "a", time: 2000, method: "GET", url: TEST_CAPTURE_URL }, 1000, true],
    [{ id: "b", time: 500, method: "GET", url: TEST_CAPTURE_URL }, 1000, false],
    [{ id: "c", time: 2000, method: "GET", url: TEST_CAPTURE_URL }, undefined, false],
    [{ id: "d", time: 2000, method: "CONNECT", url: "https://check.kestrow.test/?source=onboarding" }, 1000, false],
    [{ id: "e", time: 2000, method: "GET", protocolMsg: "HTTP CONNECT tunnel", url: TEST_CAPTURE_URL }, 1000, false],
    [{ id: "f", time: 2000, method: "GET", url: "https://check.kestrow.test/api/welcome" }, 1000, false],
    [{ id: "g", time: 2000, method: "GET", url: "not a url" }, 1000, false],
  ])("session %j captured since %j: %j", (session, start, expected) => {
    expect(isMatchingCapturedRequest(session, start)).toBe(expected);
  });

  it("formats durations and names the preferred browser", () => {
    expect([formatCaptureDuration(12.6), formatCaptureDuration(0), formatCaptureDuration(null)]).toEqual(["13ms", "...", "..."]);
    expect(normalizeBrowserChoice({ preferred: "edge" })).toBe("edge");
    expect(normalizeBrowserChoice({ preferred: "firefox" })).toBeUndefined();
    expect(curlCommandLine({ host: "127.0.0.1", port: 8800 })).toBe(`curl -x http://127.0.0.1:8800 "${TEST_CAPTURE_URL}"`);
  });
});
