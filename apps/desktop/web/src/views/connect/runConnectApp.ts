// One run of a connect preset: make sure the proxy runs, call the preset's command(s), report the
// outcome in one toast and hand back the documentation to show, if any.
import type { LaunchResult, Result } from "../../bindings";
import type { ProxyConfigParams } from "../../bindings/generated";
import { buildConnectDoc } from "./buildConnectDoc";
import type { ConnectDoc } from "./connectDoc";
import { buildProxyConfig, findConnectAppOption, type ConnectAppOption } from "./connectOptions";

/** What a run needs from the rest of the page; tests hand in fakes. */
export interface ConnectAppDeps {
  proxy(): { running: boolean; port: number };
  startProxy(): Promise<number | undefined>;
  launchChrome(params: {
    profile: string;
    proxy_server: string;
    mode: string | null;
    close_confirmed: boolean | null;
    url: string | null;
  }): Promise<Result<LaunchResult>>;
  launchChromeWithProxy(options: { port: number; host: string; profile: string }): Promise<Result<LaunchResult>>;
  launchAutomaticSetup(params: { proxy_config: ProxyConfigParams; shell: null }): Promise<Result<LaunchResult>>;
  prepareExistingTerminalSetup(params: { proxy_config: ProxyConfigParams; shell: null }): Promise<Result<LaunchResult>>;
  launchElectronApp(params: { path_to_application: string; proxy_server: string }): Promise<Result<LaunchResult>>;
  launchDocker(params: { proxy_config: ProxyConfigParams }): Promise<Result<LaunchResult>>;
  showMobileConfig(params: { type: "android" | "ios"; proxy_config: ProxyConfigParams }): Promise<Result<LaunchResult>>;
  showManualConfig(params: { proxy_config: ProxyConfigParams }): Promise<Result<LaunchResult>>;
  /** The warning question; true when the user agrees. */
  ask(message: string, title: string): Promise<boolean>;
  /** The application path the user chose: none when cancelled, a list when several were chosen. */
  chooseApplicationPath(title: string): Promise<string | string[] | null>;
  toast: { success(text: string): void; error(text: string): void; info(text: string): void };
}

/** A run that ends without success; `quiet` marks a cancellation (an information, not an error). */
class RunStopped extends Error {
  constructor(
    message: string,
    readonly quiet = false,
  ) {
    super(message);
  }
}

const CLOSE_CONFIRM_REQUIRED = "close_confirm_required";

/** The launch result of a call, or a stop with its error text (else `fallback`). */
function resultOf(answer: Result<LaunchResult>, fallback: string): LaunchResult {
  if (answer.status === "error") throw new RunStopped(answer.error || fallback);
  return answer.data;
}

function succeeded(result: LaunchResult, fallback: string): LaunchResult {
  if (!result.success) throw new RunStopped(result.error || fallback);
  return result;
}

async function takeOverDefaultProfile(deps: ConnectAppDeps, address: string): Promise<LaunchResult> {
  const launch = (closeConfirmed: boolean) =>
    deps.launchChrome({ profile: "Default", proxy_server: address, mode: "existing", close_confirmed: closeConfirmed, url: null });
  let result = resultOf(await launch(false), "启动 Chrome 失败");
  if (!result.success && result.code === CLOSE_CONFIRM_REQUIRED) {
    const agreed = await deps.ask("检测到已有 Chrome 进程。是否关闭并重新启动以接管默认配置？", "检测到已有 Chrome 进程");
    if (!agreed) throw new RunStopped("已取消接管 Existing Profile", true);
    result = resultOf(await launch(true), "启动 Chrome 失败");
  }
  return succeeded(result, "接管 Existing Profile 失败");
}

async function launchElectron(deps: ConnectAppDeps, address: string): Promise<LaunchResult> {
  const chosen = await deps.chooseApplicationPath("选择 Electron 可执行文件或 .app");
  if (chosen === null || chosen === "") throw new RunStopped("已取消选择 Electron 应用路径", true);
  if (Array.isArray(chosen)) throw new RunStopped("仅支持选择单个应用路径");
  return succeeded(resultOf(await deps.launchElectronApp({ path_to_application: chosen, proxy_server: address }), "启动 Electron 失败"), "启动 Electron 失败");
}

interface PresetOutcome {
  result: LaunchResult;
  successText: string;
  withDoc: boolean;
}

async function runPreset(option: ConnectAppOption, deps: ConnectAppDeps, port: number): Promise<PresetOutcome> {
  const proxyConfig = buildProxyConfig(port, "localhost");
  const address = `localhost:${port}`;
  const plain = async (call: Promise<Result<LaunchResult>>, failure: string) => succeeded(resultOf(await call, failure), failure);
  switch (option.id) {
    case "chrome":
      return {
        result: await plain(deps.launchChromeWithProxy({ port, host: "localhost", profile: "Kestrow" }), "启动 Chrome 失败"),
        successText: "Chrome 已启动",
        withDoc: false,
      };
    case "chrome-global":
      return { result: await takeOverDefaultProfile(deps, address), successText: "Chrome Existing Profile 已接管", withDoc: true };
    case "terminal-fresh":
      return {
        result: await plain(deps.launchAutomaticSetup({ proxy_config: proxyConfig, shell: null }), "启动终端失败"),
        successText: "Fresh Terminal 已启动",
        withDoc: true,
      };
    case "terminal-existing":
      return {
        result: await plain(deps.prepareExistingTerminalSetup({ proxy_config: proxyConfig, shell: null }), "生成终端脚本失败"),
        successText: "Existing Terminal 脚本已生成",
        withDoc: true,
      };
    case "electron":
      return { result: await launchElectron(deps, address), successText: "Electron 应用已启动", withDoc: false };
    case "docker":
      return { result: await plain(deps.launchDocker({ proxy_config: proxyConfig }), "Docker 配置失败"), successText: "Docker 接入说明已准备", withDoc: true };
    case "android":
    case "ios":
      return {
        result: await plain(deps.showMobileConfig({ type: option.id, proxy_config: proxyConfig }), "移动端配置失败"),
        successText: "移动端配置已生成",
        withDoc: true,
      };
    case "anything":
      return { result: await plain(deps.showManualConfig({ proxy_config: proxyConfig }), "手动配置失败"), successText: "通用代理配置已生成", withDoc: true };
  }
}

/** Runs one preset; answers the documentation to show (none for a failure or a preset without one). */
export async function runConnectApp(optionId: string, deps: ConnectAppDeps): Promise<ConnectDoc | undefined> {
  const option = findConnectAppOption(optionId);
  if (!option || !option.enabled) return undefined;
  try {
    const proxy = deps.proxy();
    const port = proxy.running ? proxy.port : await deps.startProxy();
    if (typeof port !== "number") throw new RunStopped("代理启动失败，请稍后重试");
    const { result, successText, withDoc } = await runPreset(option, deps, port);
    deps.toast.success(successText);
    if (!withDoc || (!result.metadata && !result.message)) return undefined;
    return buildConnectDoc({
      optionId: option.id,
      title: option.title,
      category: option.category,
      metadata: result.metadata,
      fallbackMessage: result.message,
      fallbackCopyable: Boolean(result.copyable),
    });
  } catch (error) {
    if (error instanceof RunStopped && error.quiet) {
      deps.toast.info(error.message);
      return undefined;
    }
    console.error("Connect app failed:", error);
    deps.toast.error((error instanceof Error && error.message) || "启动失败");
    return undefined;
  }
}
