import { beforeEach, describe, expect, it, vi } from "vitest";

// The native side: a table of answers per command; a string rejection is a native error,
// an Error rejection a bridge failure.
const native = vi.hoisted(() => ({
  answers: new Map<string, (args: Record<string, unknown>) => unknown>(),
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  emitted: [] as { event: string; payload: unknown }[],
}));
const toasts = vi.hoisted(() => [] as { kind: string; text: string }[]);

vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    native.calls.push({ cmd, args });
    const answer = native.answers.get(cmd);
    if (!answer) throw `unexpected command ${cmd}`;
    return answer(args);
  },
  emit: (event: string, payload: unknown) => native.emitted.push({ event, payload }),
}));
vi.mock("sonner", () => {
  const toast = (text: string) => toasts.push({ kind: "plain", text });
  for (const kind of ["success", "error", "info", "warning"]) {
    (toast as unknown as Record<string, unknown>)[kind] = (text: string) => toasts.push({ kind, text });
  }
  return { toast };
});

import { initialProxyFields, useProxyStore } from "../../src/stores/proxyStore";

const store = () => useProxyStore.getState();
const answer = (cmd: string, fn: (args: Record<string, unknown>) => unknown) => native.answers.set(cmd, fn);
const called = (cmd: string) => native.calls.filter((c) => c.cmd === cmd);

beforeEach(() => {
  native.answers.clear();
  native.calls.length = 0;
  native.emitted.length = 0;
  toasts.length = 0;
  useProxyStore.setState(initialProxyFields());
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  answer("get_config", () => ({ host: "127.0.0.1", port: 9000, enabled: false }));
  answer("set_proxy_paused", (a) => a.paused);
  answer("get_proxy_paused", () => false);
});

describe("startProxy", () => {
  it("asks for 8800 when no port is given and the store's port is 0", async () => {
    useProxyStore.setState({ proxyPort: 0 });
    answer("start_proxy", (a) => (a.config as { port: number }).port);
    await expect(store().startProxy()).resolves.toBe(8800);
    expect((called("start_proxy")[0]!.args.config as { port: number }).port).toBe(8800);
  });

  it("shows the port the native side moved to", async () => {
    answer("start_proxy", () => 8801);
    await store().startProxy(8800);
    expect(store()).toMatchObject({ isProxyRunning: true, isProxyPaused: false, proxyPort: 8801, proxyHost: "127.0.0.1" });
    expect(toasts).toContainEqual({ kind: "success", text: "代理已启动，端口 8801" });
  });

  it("logs the start configuration without the downstream proxy's credentials", async () => {
    answer("get_config", () => ({ port: 1, downstream_proxy: { host: "up", auth: { username: "u", password: "secret" } } }));
    answer("start_proxy", () => 8800);
    await store().startProxy(8800);
    const logged = JSON.stringify(vi.mocked(console.log).mock.calls);
    expect(logged).not.toContain("secret");
    expect((called("start_proxy")[0]!.args.config as { downstream_proxy: { auth: unknown } }).downstream_proxy.auth).toEqual({
      username: "u",
      password: "secret",
    });
  });

  // The store's scope is only what it last heard; before the configuration has loaded it says
  // "all interfaces", which must never open the proxy to the network by accident.
  it.each([
    ["127.0.0.1", false, "127.0.0.1"],
    ["0.0.0.0", true, "0.0.0.0"],
    ["", false, "127.0.0.1"],
  ])("listens where the configuration just read says (%j, store local-only %j): %j", async (host, localOnly, expected) => {
    useProxyStore.setState({ listenLocalOnly: localOnly });
    answer("get_config", () => ({ host, port: 9000, enabled: false }));
    answer("start_proxy", () => 8800);
    await store().startProxy(8800);
    expect((called("start_proxy")[0]!.args.config as { host: string }).host).toBe(expected);
    expect(store()).toMatchObject({ proxyHost: expected, listenLocalOnly: expected === "127.0.0.1" });
  });

  it("an empty native error shows the fixed text and leaves the proxy stopped", async () => {
    useProxyStore.setState({ isProxyRunning: true });
    answer("start_proxy", () => Promise.reject(""));
    await store().startProxy();
    expect(store().isProxyRunning).toBe(false);
    expect(toasts).toEqual([{ kind: "error", text: "启动代理失败" }]);
  });

  it("a bridge failure shows the fixed text and leaves the proxy stopped", async () => {
    answer("start_proxy", () => Promise.reject(new Error("Connection to Kestrow was lost")));
    await store().startProxy();
    expect(store().isProxyRunning).toBe(false);
    expect(toasts).toEqual([{ kind: "error", text: "启动代理失败" }]);
  });
});

describe("pause, resume and stop", () => {
  it("pauseProxy while stopped toasts and calls nothing", async () => {
    await store().pauseProxy();
    expect(toasts).toEqual([{ kind: "error", text: "代理未启动" }]);
    expect(native.calls).toEqual([]);
  });

  it("resumeProxy while stopped starts the proxy instead", async () => {
    answer("start_proxy", () => 8800);
    await store().resumeProxy();
    expect(called("start_proxy")).toHaveLength(1);
    expect(store().isProxyRunning).toBe(true);
  });

  it("pauseProxy takes the returned state", async () => {
    useProxyStore.setState({ isProxyRunning: true });
    await store().pauseProxy();
    expect(store().isProxyPaused).toBe(true);
    expect(toasts).toEqual([{ kind: "success", text: "代理已暂停" }]);
  });

  it("stopProxy shows the native text of a failure and keeps the run state", async () => {
    useProxyStore.setState({ isProxyRunning: true });
    answer("stop_proxy", () => Promise.reject("Failed to stop proxy: busy"));
    await store().stopProxy();
    expect(store().isProxyRunning).toBe(true);
    expect(toasts).toEqual([{ kind: "error", text: "Failed to stop proxy: busy" }]);
  });

  it("stopProxy success clears running and paused", async () => {
    useProxyStore.setState({ isProxyRunning: true, isProxyPaused: true });
    answer("stop_proxy", () => null);
    await store().stopProxy();
    expect(store()).toMatchObject({ isProxyRunning: false, isProxyPaused: false });
    expect(toasts).toEqual([{ kind: "success", text: "代理已停止" }]);
  });
});

describe("getProxyConfig", () => {
  it("takes the run state from get_proxy_running and defaults zero thresholds", async () => {
    answer("get_config", () => ({ host: "", port: 8899, enabled: false, request_body_threshold_bytes: 0, response_body_threshold_bytes: 512 }));
    answer("get_proxy_running", () => true);
    await store().getProxyConfig();
    expect(store()).toMatchObject({
      proxyHost: "127.0.0.1",
      proxyPort: 8899,
      isProxyRunning: true,
      listenLocalOnly: true,
      requestBodyThresholdBytes: 10485760,
      responseBodyThresholdBytes: 512,
      captureFullBodyEnabled: false,
    });
  });

  it("keeps the configuration's flag when the run state cannot be read", async () => {
    answer("get_config", () => ({ host: "0.0.0.0", port: 8800, enabled: true }));
    answer("get_proxy_running", () => Promise.reject("no"));
    await store().getProxyConfig();
    expect(store()).toMatchObject({ isProxyRunning: true, listenLocalOnly: false });
  });

  it("keeps the native reason while Kestrow runs without its core, until the configuration reads again", async () => {
    const reason = "Kestrow could not start its core: The session database /d/kestrow.db cannot be read";
    answer("get_config", () => Promise.reject(reason));
    await expect(store().getProxyConfig()).resolves.toBeUndefined();
    expect(store()).toMatchObject({ coreFailure: reason, isProxyRunning: false });
    answer("get_config", () => ({ host: "127.0.0.1", port: 8800, enabled: true }));
    answer("get_proxy_running", () => true);
    await store().getProxyConfig();
    expect(store()).toMatchObject({ coreFailure: undefined, isProxyRunning: true });
  });
});

describe("getProxyUrl", () => {
  it.each([
    [undefined, "http://127.0.0.1:8800"],
    ["socks5", "socks5://127.0.0.1:8800"],
  ])("scheme %s", (scheme, expected) => {
    useProxyStore.setState({ proxyHost: "0.0.0.0", proxyPort: 8800 });
    expect(store().getProxyUrl(scheme)).toBe(expected);
  });
});

describe("configuration changes", () => {
  it("setListenLocalOnly broadcasts the new configuration", async () => {
    answer("set_listen_local_only", () => ({ host: "127.0.0.1", port: 8800 }));
    await store().setListenLocalOnly(true);
    expect(store().listenLocalOnly).toBe(true);
    expect(native.emitted).toEqual([{ event: "proxy-config-updated", payload: { host: "127.0.0.1", port: 8800 } }]);
    expect(toasts).toEqual([{ kind: "success", text: "已限制为仅本机访问" }]);
  });

  it("updateBodyCaptureStrategy reads the configuration first and sends it with the three fields", async () => {
    answer("update_config", () => null);
    await store().updateBodyCaptureStrategy(1024, 2048, true);
    expect(called("update_config")[0]!.args.config).toEqual({
      host: "127.0.0.1",
      port: 9000,
      enabled: false,
      request_body_threshold_bytes: 1024,
      response_body_threshold_bytes: 2048,
      capture_full_body_enabled: true,
    });
    expect(store()).toMatchObject({ requestBodyThresholdBytes: 1024, responseBodyThresholdBytes: 2048, captureFullBodyEnabled: true });
    expect(native.emitted.map((e) => e.event)).toEqual(["proxy-config-updated"]);
  });

  it("a failed system-proxy change clears the pending action", async () => {
    answer("enable_system_proxy", () => Promise.reject(""));
    vi.spyOn(console, "time").mockImplementation(() => {});
    vi.spyOn(console, "timeEnd").mockImplementation(() => {});
    await store().setSystemProxy();
    expect(store().systemProxyAction).toBeUndefined();
    expect(toasts).toEqual([{ kind: "error", text: "开启系统代理失败" }]);
  });
});
