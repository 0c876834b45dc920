// The launch functions shared by the connect center, the toolbar's quick actions and the first-run
// guide. Outside the desktop shell each answers an error at once.
import { commands, type LaunchResult, type OnboardingCurlResult, type Result } from "../../bindings";
import { isDesktopShell } from "../../shell";

export interface BrowserLaunchOptions {
  port: number;
  host?: string;
  profile?: string;
  url?: string;
}

const outside = <T>(error: string): Promise<Result<T>> => Promise.resolve({ status: "error", error });

const browserParams = ({ port, host, profile = "Kestrow", url }: BrowserLaunchOptions) => ({
  profile,
  proxy_server: `${host || "localhost"}:${port}`,
  mode: null,
  close_confirmed: null,
  url: url || null,
});

export function launchChromeWithProxy(options: BrowserLaunchOptions): Promise<Result<LaunchResult>> {
  if (!isDesktopShell) return outside("当前环境不支持启动 Chrome");
  return commands.launchChrome(browserParams(options));
}

export function launchEdgeWithProxy(options: BrowserLaunchOptions): Promise<Result<LaunchResult>> {
  if (!isDesktopShell) return outside("当前环境不支持启动 Edge");
  return commands.launchEdge(browserParams(options));
}

export function launchTerminalWithProxy({ port, host }: { port: number; host?: string }): Promise<Result<LaunchResult>> {
  if (!isDesktopShell) return outside("当前环境不支持启动终端");
  const proxy = `http://${host || "localhost"}:${port}`;
  return commands.launchTerminal({ env: { HTTP_PROXY: proxy, HTTPS_PROXY: proxy, http_proxy: proxy, https_proxy: proxy } });
}

export function runOnboardingCurlRequest(options: {
  port: number;
  host?: string;
  url: string;
  timeoutSecs?: number;
}): Promise<Result<OnboardingCurlResult>> {
  if (!isDesktopShell) return outside("当前环境不支持直接执行测试请求");
  return commands.runOnboardingCurl({
    host: options.host || "localhost",
    port: options.port,
    url: options.url,
    timeout_secs: options.timeoutSecs || null,
  });
}
