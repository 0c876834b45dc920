import { beforeEach, describe, expect, it, vi } from "vitest";
import type { LaunchResult, Result } from "../../../bindings";
import { runConnectApp, type ConnectAppDeps } from "../runConnectApp";

const ok = (result: Partial<LaunchResult> = {}): Result<LaunchResult> => ({
  status: "ok",
  data: { success: true, message: "", error: null, copyable: null, code: null, metadata: null, ...result },
});
const failed = (error: string): Result<LaunchResult> => ({ status: "error", error });

let toasts: { kind: string; text: string }[];
let calls: { name: string; args: unknown }[];

function fakeDeps(overrides: Partial<ConnectAppDeps> = {}, proxy = { running: true, port: 9090 }): ConnectAppDeps {
  const record =
    (name: string, answer: Result<LaunchResult> = ok()) =>
    async (args: unknown) => {
      calls.push({ name, args });
      return answer;
    };
  return {
    proxy: () => proxy,
    startProxy: vi.fn(async () => 7777),
    launchChrome: record("launchChrome"),
    launchChromeWithProxy: record("launchChromeWithProxy"),
    launchAutomaticSetup: record("launchAutomaticSetup"),
    prepareExistingTerminalSetup: record("prepareExistingTerminalSetup"),
    launchElectronApp: record("launchElectronApp"),
    launchDocker: record("launchDocker"),
    showMobileConfig: record("showMobileConfig"),
    showManualConfig: record("showManualConfig"),
    ask: vi.fn(async () => true),
    chooseApplicationPath: vi.fn(async () => "/opt/app/app"),
    toast: {
      success: (text) => toasts.push({ kind: "success", text }),
      error: (text) => toasts.push({ kind: "error", text }),
      info: (text) => toasts.push({ kind: "info", text }),
    },
    ...overrides,
  };
}

beforeEach(() => {
  toasts = [];
  calls = [];
});

const proxyConfig = { host: "localhost", port: 9090, httpProxy: "http://localhost:9090", httpsProxy: "http://localhost:9090" };

describe("running a connect preset", () => {
  it.each([
    ["chrome", "launchChromeWithProxy", { port: 9090, host: "localhost", profile: "Kestrow" }, "Chrome 已启动"],
    ["terminal-fresh", "launchAutomaticSetup", { proxy_config: proxyConfig, shell: null }, "Fresh Terminal 已启动"],
    ["terminal-existing", "prepareExistingTerminalSetup", { proxy_config: proxyConfig, shell: null }, "Existing Terminal 脚本已生成"],
    ["docker", "launchDocker", { proxy_config: proxyConfig }, "Docker 接入说明已准备"],
    ["android", "showMobileConfig", { type: "android", proxy_config: proxyConfig }, "移动端配置已生成"],
    ["ios", "showMobileConfig", { type: "ios", proxy_config: proxyConfig }, "移动端配置已生成"],
    ["anything", "showManualConfig", { proxy_config: proxyConfig }, "通用代理配置已生成"],
    ["electron", "launchElectronApp", { path_to_application: "/opt/app/app", proxy_server: "localhost:9090" }, "Electron 应用已启动"],
  ])("%s calls %s and says so", async (preset, command, args, success) => {
    await runConnectApp(preset, fakeDeps());
    expect(calls).toEqual([{ name: command, args }]);
    expect(toasts).toEqual([{ kind: "success", text: success }]);
  });

  it.each([
    ["chrome", "launchChromeWithProxy", "启动 Chrome 失败"],
    ["terminal-fresh", "launchAutomaticSetup", "启动终端失败"],
    ["terminal-existing", "prepareExistingTerminalSetup", "生成终端脚本失败"],
    ["docker", "launchDocker", "Docker 配置失败"],
    ["android", "showMobileConfig", "移动端配置失败"],
    ["anything", "showManualConfig", "手动配置失败"],
    ["electron", "launchElectronApp", "启动 Electron 失败"],
  ])("%s without an error text shows its default failure text", async (preset, command, text) => {
    const deps = fakeDeps({ [command]: async () => ok({ success: false }) });
    expect(await runConnectApp(preset, deps)).toBeUndefined();
    expect(toasts).toEqual([{ kind: "error", text }]);
  });

  it("shows the native error of a failed call or of an unsuccessful result", async () => {
    await runConnectApp("docker", fakeDeps({ launchDocker: async () => failed("docker broke") }));
    await runConnectApp("chrome", fakeDeps({ launchChromeWithProxy: async () => ok({ success: false, error: "未找到 Chrome 浏览器。" }) }));
    expect(toasts).toEqual([
      { kind: "error", text: "docker broke" },
      { kind: "error", text: "未找到 Chrome 浏览器。" },
    ]);
  });

  it("starts a stopped proxy first and uses the port it answers", async () => {
    const deps = fakeDeps({}, { running: false, port: 1 });
    await runConnectApp("chrome", deps);
    expect(deps.startProxy).toHaveBeenCalledOnce();
    expect(calls[0]?.args).toMatchObject({ port: 7777 });
  });

  it("launches nothing when the proxy does not start", async () => {
    const deps = fakeDeps({ startProxy: async () => undefined }, { running: false, port: 1 });
    await runConnectApp("chrome", deps);
    expect(calls).toEqual([]);
    expect(toasts).toEqual([{ kind: "error", text: "代理启动失败，请稍后重试" }]);
  });

  it("ignores an unknown preset", async () => {
    expect(await runConnectApp("fax", fakeDeps())).toBeUndefined();
    expect(calls).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it("treats a cancelled or multiple application choice as the user's answer", async () => {
    await runConnectApp("electron", fakeDeps({ chooseApplicationPath: async () => null }));
    await runConnectApp("electron", fakeDeps({ chooseApplicationPath: async () => ["/a", "/b"] }));
    expect(calls).toEqual([]);
    expect(toasts).toEqual([
      { kind: "info", text: "已取消选择 Electron 应用路径" },
      { kind: "error", text: "仅支持选择单个应用路径" },
    ]);
  });
});

describe("taking over Chrome's default profile", () => {
  const busy = ok({ success: false, code: "close_confirm_required", error: "检测到已有 Chrome 进程" });

  it("asks before closing a running Chrome, and relaunches with the close confirmed", async () => {
    const answers = [busy, ok({ message: "done" })];
    const launchChrome = vi.fn(async () => answers.shift()!);
    const deps = fakeDeps({ launchChrome });
    const doc = await runConnectApp("chrome-global", deps);
    expect(deps.ask).toHaveBeenCalledWith("检测到已有 Chrome 进程。是否关闭并重新启动以接管默认配置？", "检测到已有 Chrome 进程");
    expect(launchChrome.mock.calls.map((call) => (call as unknown[])[0])).toEqual([
      { profile: "Default", proxy_server: "localhost:9090", mode: "existing", close_confirmed: false, url: null },
      { profile: "Default", proxy_server: "localhost:9090", mode: "existing", close_confirmed: true, url: null },
    ]);
    expect(toasts).toEqual([{ kind: "success", text: "Chrome Existing Profile 已接管" }]);
    expect(doc?.chip).toBe("兼容模式");
  });

  it("stops without an error when the user declines", async () => {
    const launchChrome = vi.fn(async () => busy);
    await runConnectApp("chrome-global", fakeDeps({ launchChrome, ask: async () => false }));
    expect(launchChrome).toHaveBeenCalledOnce();
    expect(toasts).toEqual([{ kind: "info", text: "已取消接管 Existing Profile" }]);
  });

  it("reports a refused takeover with its own text", async () => {
    await runConnectApp("chrome-global", fakeDeps({ launchChrome: async () => ok({ success: false }) }));
    expect(toasts).toEqual([{ kind: "error", text: "接管 Existing Profile 失败" }]);
  });
});

describe("the documentation after a run", () => {
  it("is the fallback document for a terminal result with a message but no metadata", async () => {
    const doc = await runConnectApp("terminal-fresh", fakeDeps({ launchAutomaticSetup: async () => ok({ message: "scripts written", copyable: "source x" }) }));
    expect(doc).toMatchObject({ chip: "兼容模式", sections: [{ type: "raw", title: "后端返回内容", value: "scripts written", copyable: true }] });
  });

  it("is not shown for a result with neither metadata nor message", async () => {
    expect(await runConnectApp("docker", fakeDeps())).toBeUndefined();
  });
});
