// The palette's fixed list of commands, in order, bound to the host's handlers.
import {
  CodeIcon,
  ColumnsIcon,
  DesktopIcon,
  DownloadIcon,
  FileTextIcon,
  GearIcon,
  GlobeIcon,
  LayoutIcon,
  Link2Icon,
  MixIcon,
  MoonIcon,
  PaperPlaneIcon,
  ReaderIcon,
  Share1Icon,
  SunIcon,
  UploadIcon,
} from "@radix-ui/react-icons";
import type { ReactNode } from "react";
import { generateCurl } from "../../helpers/curl";
import type { RequestInitialData } from "../composer/requestModel";
import type { CommandCategory, CommandRunContext, InputIntent, PaletteCommand, SemanticTag } from "./paletteTypes";

export interface ConnectAppOptionLike {
  id: string;
  title: string;
  description: string;
  tag: string;
  category: string;
  hidden?: boolean;
  disabled?: boolean;
}

export interface CommandHandlers {
  openTool(toolId: string, payload: Record<string, unknown>): void;
  openSendRequest(initialData: RequestInitialData | undefined): void;
  openImportRequest(text?: string): void;
  openConnectApps(): void;
  openConnectAppCommand(optionId: string): void;
  openRules(section: string): void;
  toggleSidebar(): void;
  toggleDetailPlacement(): void;
  openSettings(): void;
  setThemeSystem(): void;
  toggleThemeExplicit(): void;
  openRootCertDownload(): void;
  leftSidebarVisible: boolean;
  detailPlacement: "bottom" | "right";
  effectiveTheme: "dark" | "light";
  connectAppOptions: readonly ConnectAppOptionLike[];
}

export const CONNECT_APP_KEY_MAP: Readonly<Record<string, string>> = {
  chrome: "chromeNew",
  "chrome-global": "chromeDefault",
  electron: "electron",
  docker: "docker",
  "terminal-fresh": "terminalFresh",
  "terminal-existing": "terminalExisting",
  android: "android",
  ios: "ios",
  anything: "anything",
};

export function connectSemanticTags(optionId: string): SemanticTag[] {
  if (["chrome", "chrome-global", "electron", "docker"].includes(optionId)) return ["browser", "proxy"];
  if (optionId === "terminal-fresh" || optionId === "terminal-existing") return ["terminal", "proxy"];
  if (optionId === "android" || optionId === "ios") return ["mobile", "certificate"];
  return ["proxy", "certificate"];
}

type Entry = Omit<PaletteCommand, "order" | "titleKey" | "descriptionKey"> & { textKey: string };

const entry = (
  id: string,
  textKey: string,
  icon: ReactNode,
  category: CommandCategory,
  semanticTags: SemanticTag[],
  intentKinds: InputIntent[],
  aliases: { zh: string[]; en: string[] },
  keywords: string[],
  run: (context: CommandRunContext) => void,
): Entry => ({ id, textKey, icon, category, semanticTags, intentKinds, aliases, keywords, run });

/** The line for the code-snippet tool: the pasted cURL, else one built from a detected request. */
function snippetCurl({ parsed }: CommandRunContext): string {
  if (parsed.curl) return parsed.curl;
  const request = parsed.requestInitialData;
  if (!request?.url) return "";
  return generateCurl(request.url, request.method ?? "GET", request.headers ?? null, typeof request.body === "string" ? request.body : undefined);
}

const jsonOrRaw = ({ parsed, rawInput }: CommandRunContext) => parsed.json ?? rawInput;

export function createCommandRegistry(handlers: CommandHandlers): PaletteCommand[] {
  const entries: Entry[] = [
    entry("send-request", "sendRequest", <PaperPlaneIcon />, "tools", ["curl", "proxy"], ["curl", "http-raw", "url"], { zh: ["发送请求", "请求工具", "请求面板"], en: ["send request", "request tool", "http request"] }, ["request", "curl", "http", "api"], ({ parsed }) => handlers.openSendRequest(parsed.requestInitialData)),
    entry("import-request", "importRequest", <UploadIcon />, "tools", ["json", "text"], ["openapi-json"], { zh: ["导入请求", "导入 openapi", "导入 curl"], en: ["import request", "import openapi", "import curl"] }, ["openapi", "swagger", "import", "raw"], ({ rawInput }) => handlers.openImportRequest(rawInput.trim() || undefined)),
    entry("tool-qr-code", "qrCode", <Share1Icon />, "tools", ["url", "mobile"], ["url"], { zh: ["二维码", "二维码工具", "链接二维码"], en: ["qr code", "qr tool", "url qr"] }, ["url", "scan", "share"], ({ parsed }) => handlers.openTool("qr-code", { url: parsed.url })),
    entry("tool-code-snippet", "codeSnippet", <CodeIcon />, "tools", ["curl", "text"], ["curl"], { zh: ["代码片段", "代码生成", "curl 转代码"], en: ["code snippet", "code generator", "curl to code"] }, ["curlconverter", "fetch", "axios", "snippet"], (context) => handlers.openTool("code-snippet", { curl: snippetCurl(context) })),
    entry("tool-diff-text", "diffText", <ColumnsIcon />, "tools", ["json", "text"], ["json"], { zh: ["diff", "文本对比", "文本比较"], en: ["diff", "text compare", "compare text"] }, ["compare", "diff editor", "json diff"], (context) => handlers.openTool("diff-text", { original: jsonOrRaw(context), modified: "", language: context.intent === "json" ? "json" : "text" })),
    entry("tool-json-preview", "jsonPreview", <ReaderIcon />, "tools", ["json", "text"], ["json", "openapi-json"], { zh: ["json 预览", "json 查看器", "格式化 json"], en: ["json preview", "json viewer", "format json"] }, ["json", "format", "preview"], (context) => handlers.openTool("json-preview", { json: jsonOrRaw(context) })),
    entry("tool-json-to-ts", "jsonToTs", <FileTextIcon />, "tools", ["json", "text"], ["json"], { zh: ["json 转 ts", "json to typescript", "接口生成"], en: ["json to ts", "json to typescript", "typescript interface"] }, ["typescript", "interface", "schema"], (context) => handlers.openTool("json-to-ts", { json: jsonOrRaw(context) })),
    entry("settings", "settings", <GearIcon />, "system", ["proxy", "text"], [], { zh: ["设置", "偏好设置", "首选项"], en: ["settings", "preferences", "config"] }, ["settings", "preferences"], () => handlers.openSettings()),
    entry("theme-system", "themeSystem", <DesktopIcon />, "system", ["text"], [], { zh: ["跟随系统主题", "系统主题", "自动主题"], en: ["follow system theme", "system theme", "auto theme"] }, ["theme", "system", "appearance"], () => handlers.setThemeSystem()),
    entry("theme-toggle-explicit", handlers.effectiveTheme === "dark" ? "themeToggleToLight" : "themeToggleToDark", handlers.effectiveTheme === "dark" ? <SunIcon /> : <MoonIcon />, "system", ["text"], [], { zh: ["切换主题", "深色主题", "浅色主题"], en: ["toggle theme", "dark theme", "light theme"] }, ["theme", "dark", "light"], () => handlers.toggleThemeExplicit()),
    entry("root-cert-download", "rootCertDownload", <DownloadIcon />, "system", ["certificate", "proxy"], [], { zh: ["根证书下载", "下载根证书", "root cert"], en: ["root cert download", "download root certificate", "root cert"] }, ["certificate", "cert", "ssl"], () => handlers.openRootCertDownload()),
    entry("connect-apps", "connectCenter", <Link2Icon />, "connectApps", ["proxy", "browser"], [], { zh: ["连接应用", "connect apps", "接入应用"], en: ["connect apps", "connect center", "connect application"] }, ["proxy", "setup", "connect"], () => handlers.openConnectApps()),
    entry("forward-rules", "forwardRules", <MixIcon />, "rules", ["proxy", "text"], [], { zh: ["转发规则", "规则", "forward"], en: ["forward rules", "rules"] }, ["rules", "forward"], () => handlers.openRules("rules")),
    entry("bypass-rules", "bypassRules", <MixIcon />, "rules", ["proxy", "text"], [], { zh: ["bypass 规则", "绕过规则"], en: ["bypass rules", "bypass"] }, ["rules", "bypass"], () => handlers.openRules("bypass-rules")),
    entry("dns-rules", "dnsRules", <GlobeIcon />, "rules", ["proxy", "text"], [], { zh: ["dns 配置", "dns"], en: ["dns config", "dns"] }, ["dns", "rules"], () => handlers.openRules("dns")),
    entry("downstream-rules", "downstreamRules", <GlobeIcon />, "rules", ["proxy", "text"], [], { zh: ["外部代理", "下游代理", "downstream"], en: ["downstream proxy", "external proxy"] }, ["downstream", "proxy"], () => handlers.openRules("downstream-proxy")),
    entry("toggle-sidebar", handlers.leftSidebarVisible ? "hideSidebar" : "showSidebar", <LayoutIcon />, "view", ["text", "proxy"], [], { zh: ["侧边栏", "显示侧边栏", "隐藏侧边栏"], en: ["sidebar", "show sidebar", "hide sidebar"] }, ["sidebar", "layout"], () => handlers.toggleSidebar()),
    entry("toggle-detail-placement", handlers.detailPlacement === "right" ? "detailBottom" : "detailRight", <LayoutIcon />, "view", ["text", "proxy"], [], { zh: ["详情布局", "详情在底部", "详情在侧边"], en: ["detail layout", "bottom detail", "side detail"] }, ["detail", "layout"], () => handlers.toggleDetailPlacement()),
  ];
  for (const option of handlers.connectAppOptions) {
    const key = CONNECT_APP_KEY_MAP[option.id];
    if (option.hidden || option.disabled || !key) continue;
    entries.push(
      entry(`connect-app-${option.id}`, `connect.${key}`, <Link2Icon />, "connectApps", connectSemanticTags(option.id), [], { zh: [option.title, option.tag, option.description], en: [option.id.replaceAll("-", " "), option.title] }, [option.id, option.category, option.tag], () => handlers.openConnectAppCommand(option.id)),
    );
  }
  return entries.map(({ textKey, ...command }, index) => ({
    ...command,
    ...(command.id === "settings" ? { aliasesByLocale: { es: ["configuración", "preferencias"], fr: ["paramètres", "préférences"] } } : {}),
    titleKey: `commandPalette.commands.${textKey}.title`,
    descriptionKey: `commandPalette.commands.${textKey}.description`,
    order: index + 1,
  }));
}
