// The application actions: what the tray (through "app-action"), the settings menu and the
// palette ask the main window to do.
import { toast } from "sonner";
import { commands } from "../../bindings/commands";
import type { LaunchResult } from "../../bindings/types";
import type { Result } from "../../bindings/envelope";
import type { ThemeChoice } from "../../preferences/appearance";
import { openUrl } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { useToolbarDialogs } from "../../stores/toolbarDialogs";
import { createSettingWindow } from "../../windows/windowHelpers";
import { launchChromeWithProxy } from "../connect/launchers";
import { openToolWorkbenchWindow } from "../tools/openToolWorkbench";

export const APP_ACTION_EVENT = "app-action";
export const OPEN_SETTINGS_EVENT = "open-settings";
/** Where "Feedback" leads; a setting of the build. */
export const FEEDBACK_URL = "https://kestrow.dev/feedback";

export interface AppAction {
  id: string;
  toolId?: string;
}

export interface AppActionContext {
  resolvedTheme: "light" | "dark";
  setTheme(theme: ThemeChoice): void;
  updateAppearance(partial: { theme: ThemeChoice }): Promise<void> | void;
  toggleProxy(): Promise<void>;
}

const loopbackFor = (host: string) => (host === "0.0.0.0" ? "127.0.0.1" : host);

async function reportLaunch(call: Promise<Result<LaunchResult>>, fallback: string) {
  try {
    const result = await call;
    if (result.status !== "ok") toast.error(result.error || fallback);
    else if (!result.data.success) toast.error(result.data.error || result.data.message || fallback);
  } catch (error) {
    console.error(fallback, error);
    toast.error(fallback);
  }
}

// Read from the program when the action runs: a request the tray kept for a page still opening
// arrives before that page has loaded the configuration.
async function proxyTarget() {
  const store = useProxyStore.getState();
  await store.getProxyConfig();
  const { proxyHost, proxyPort } = useProxyStore.getState();
  return { host: loopbackFor(proxyHost), port: proxyPort };
}

/** Runs the action of this id; other ids are ignored. */
export async function runAppAction(action: AppAction, context: AppActionContext): Promise<void> {
  switch (action.id) {
    case "open-settings":
      await createSettingWindow();
      return;
    case "open-root-ca-download":
      useToolbarDialogs.getState().setRootCaOpen(true);
      return;
    case "set-theme-system":
      context.setTheme("system");
      await context.updateAppearance({ theme: "system" });
      return;
    case "toggle-theme-explicit": {
      const theme = context.resolvedTheme === "dark" ? "light" : "dark";
      context.setTheme(theme);
      await context.updateAppearance({ theme });
      return;
    }
    case "toggle-proxy":
      await context.toggleProxy();
      return;
    case "launch-terminal-proxy": {
      const { host, port } = await proxyTarget();
      const proxy = `http://${host}:${port}`;
      const env = { http_proxy: proxy, https_proxy: proxy, all_proxy: `socks5://${host}:${port}` };
      await reportLaunch(commands.launchTerminal({ env }), "打开终端失败");
      return;
    }
    case "launch-chrome-new": {
      const { host, port } = await proxyTarget();
      await reportLaunch(launchChromeWithProxy({ host, port }), "打开 Chrome 失败");
      return;
    }
    case "open-feedback":
      try {
        await openUrl(FEEDBACK_URL);
      } catch (error) {
        console.error("打开 Feedback 链接失败:", error);
        toast.error("打开 Feedback 链接失败");
      }
      return;
    case "open-tool-window":
      if (action.toolId) await openToolWorkbenchWindow(action.toolId);
      return;
    default:
      return;
  }
}
