// The connect presets the palette offers, until the connect center's own list is wired in here.
import type { ConnectAppOptionLike } from "./registry";

export const PALETTE_CONNECT_APP_OPTIONS: readonly ConnectAppOptionLike[] = [
  { id: "chrome", title: "Google Chrome（New Profile）", description: "启动独立 Profile，通过专用窗口抓包。", tag: "独立配置", category: "desktop" },
  { id: "chrome-global", title: "Google Chrome", description: "接管默认 Profile，适合直接复用已有浏览器环境。", tag: "接管默认配置", category: "desktop" },
  { id: "electron", title: "Electron", description: "选择一个本地 Electron 应用并注入代理参数。", tag: "选择应用", category: "desktop" },
  { id: "docker", title: "Docker 容器", description: "生成容器、Dockerfile 与 Compose 的结构化代理说明。", tag: "容器接入", category: "desktop" },
  { id: "terminal-fresh", title: "Fresh Terminal", description: "打开一个已注入代理环境变量的新终端会话。", tag: "新建会话", category: "terminal" },
  { id: "terminal-existing", title: "Existing Terminal", description: "为当前终端生成可手动加载的代理脚本。", tag: "复用会话", category: "terminal" },
  { id: "android", title: "Android", description: "在同一局域网下配置 Android Wi-Fi 代理与证书。", tag: "移动接入", category: "mobile" },
  { id: "ios", title: "iOS 手动设置", description: "配置 iPhone / iPad 的 HTTP 代理并信任证书。", tag: "手动设置", category: "mobile" },
  { id: "anything", title: "Anything", description: "查看通用代理地址、环境变量与证书入口。", tag: "通用代理", category: "other" },
];
