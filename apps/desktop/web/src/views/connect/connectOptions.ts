// The connection presets of the connect center, their groups and the proxy block the launchers take.
import type { ProxyConfigParams } from "../../bindings/generated";

export type ConnectAppCategory = "desktop" | "terminal" | "mobile" | "other";

export type ConnectAppId =
  | "chrome"
  | "chrome-global"
  | "electron"
  | "docker"
  | "terminal-fresh"
  | "terminal-existing"
  | "android"
  | "ios"
  | "anything";

export interface ConnectAppOption {
  id: ConnectAppId;
  title: string;
  description: string;
  tag: string;
  actionLabel: string;
  category: ConnectAppCategory;
  /** The preset ends in a documentation dialog. */
  opensDoc: boolean;
  enabled: boolean;
  accent: "blue" | "green" | "violet" | "cyan" | "orange" | "gray";
}

const option = (
  id: ConnectAppId,
  title: string,
  description: string,
  tag: string,
  actionLabel: string,
  category: ConnectAppCategory,
  opensDoc: boolean,
  accent: ConnectAppOption["accent"],
): ConnectAppOption => ({ id, title, description, tag, actionLabel, category, opensDoc, enabled: true, accent });

export const CONNECT_APP_OPTIONS: readonly ConnectAppOption[] = [
  option("chrome", "Google Chrome（New Profile）", "启动独立 Profile，通过专用窗口抓包。", "独立配置", "立即启动", "desktop", false, "blue"),
  option("chrome-global", "Google Chrome", "接管默认 Profile，适合直接复用已有浏览器环境。", "接管默认配置", "立即启动", "desktop", false, "blue"),
  option("electron", "Electron", "选择一个本地 Electron 应用并注入代理参数。", "选择应用", "选择路径", "desktop", false, "violet"),
  option("docker", "Docker 容器", "生成容器、Dockerfile 与 Compose 的结构化代理说明。", "容器接入", "查看步骤", "desktop", true, "cyan"),
  option("terminal-fresh", "Fresh Terminal", "打开一个已注入代理环境变量的新终端会话。", "新建会话", "查看步骤", "terminal", true, "green"),
  option("terminal-existing", "Existing Terminal", "为当前终端生成可手动加载的代理脚本。", "复用会话", "查看步骤", "terminal", true, "green"),
  option("android", "Android", "在同一局域网下配置 Android Wi-Fi 代理与证书。", "移动接入", "查看步骤", "mobile", true, "orange"),
  option("ios", "iOS 手动设置", "配置 iPhone / iPad 的 HTTP 代理并信任证书。", "手动设置", "查看步骤", "mobile", true, "orange"),
  option("anything", "Anything", "查看通用代理地址、环境变量与证书入口。", "通用代理", "查看步骤", "other", true, "gray"),
];

export const VISIBLE_CONNECT_APP_OPTIONS = CONNECT_APP_OPTIONS;
export const COMMAND_CONNECT_APP_OPTIONS = CONNECT_APP_OPTIONS;

export const CONNECT_APP_GROUP_ORDER: readonly ConnectAppCategory[] = ["desktop", "terminal", "mobile", "other"];

export const CONNECT_APP_CATEGORY_LABEL: Record<ConnectAppCategory, string> = {
  desktop: "桌面端",
  terminal: "终端",
  mobile: "移动端",
  other: "其他",
};

export const CONNECT_APP_GROUP_META: Record<ConnectAppCategory, { hint: string }> = {
  desktop: { hint: "浏览器、本地应用与容器" },
  terminal: { hint: "新终端或已有 shell 会话" },
  mobile: { hint: "手机、平板与同网设备" },
  other: { hint: "CLI、IDE 与其它支持代理的客户端" },
};

export function findConnectAppOption(id: string): ConnectAppOption | undefined {
  return CONNECT_APP_OPTIONS.find((candidate) => candidate.id === id);
}

export function buildProxyConfig(port: number, host = "localhost"): ProxyConfigParams {
  const url = `http://${host}:${port}`;
  return { host, port, httpProxy: url, httpsProxy: url };
}
