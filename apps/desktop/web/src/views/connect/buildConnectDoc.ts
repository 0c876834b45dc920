// Turns a preset's launch result into the documentation shown after it.
import { shellQuote } from "../../helpers/curl";
import { isWindows } from "../../shell";
import type { ConnectDoc, ConnectDocSection } from "./connectDoc";
import { parseDockerMetadata, parseManualMetadata, parseMobileMetadata, parseTerminalMetadata } from "./connectMetadata";
import { CONNECT_APP_CATEGORY_LABEL, type ConnectAppCategory } from "./connectOptions";

export interface BuildConnectDocInput {
  optionId: string;
  title: string;
  category: ConnectAppCategory;
  metadata?: unknown;
  fallbackMessage?: string | null;
  fallbackCopyable?: boolean;
}

interface DocHead {
  title: string;
  categoryLabel: string;
}

function fallbackDoc(head: DocHead, message: string | null | undefined, copyable: boolean): ConnectDoc {
  const text = message ?? "";
  const section: ConnectDocSection = text
    ? { type: "raw", title: "后端返回内容", tone: "gray", value: text, copyable }
    : { type: "note", title: "暂无可展示的说明", tone: "gray", description: "动作已经执行，但当前没有更多结构化配置内容可展示。" };
  return {
    ...head,
    summary: text ? "当前说明尚未完全结构化，先展示后端返回的原始内容。" : "当前动作未返回结构化文档数据。",
    chip: "兼容模式",
    sections: [section],
  };
}

function terminalDoc(head: DocHead, input: BuildConnectDocInput, mode: "fresh" | "existing"): ConnectDoc | undefined {
  const meta = parseTerminalMetadata(input.metadata);
  if (!meta) return undefined;
  const windows = isWindows();
  const platformName = windows ? "Windows PowerShell" : "macOS / Linux";
  const fresh = mode === "fresh";
  const steps = fresh
    ? [
        { title: "等待 Kestrow 打开新终端", description: "如果系统没有自动弹出终端，可以直接执行下方的运行脚本。" },
        { title: `必要时手动执行 ${platformName} 脚本`, description: "执行后会进入一个已经配置好代理环境变量的 shell。" },
        { title: "在这个终端里启动你的命令", bullets: ["在这个终端内运行 npm、curl、脚本或桌面 CLI。", "本次会话会自动继承 HTTP_PROXY / HTTPS_PROXY 等变量。"] },
      ]
    : [
        { title: `在当前终端执行 ${platformName} 脚本`, description: "执行后会进入一个已经注入代理环境变量的 shell，会话结束后不会污染其它终端。" },
        { title: "在这个 shell 里继续运行你的命令", bullets: ["后续进程会继承 HTTP_PROXY / HTTPS_PROXY 等变量。", "如果目标程序需要额外信任证书，可使用下方的证书路径。"] },
        { title: "按需信任证书", description: "如果应用会校验证书链，请把证书路径中的 CA 导入目标运行时。" },
      ];
  return {
    ...head,
    summary: fresh
      ? "Kestrow 会新开一个已经注入代理环境变量的终端会话，适合临时抓包，不污染你当前 shell。"
      : "Kestrow 已为当前终端准备好自动启动脚本。执行当前平台脚本后，会进入一个已经注入代理环境变量的 shell。",
    chip: fresh ? "新建会话" : "复用会话",
    sections: [
      {
        type: "checklist",
        title: "前置条件",
        tone: "blue",
        items: [
          "Kestrow 会在需要时自动启动本地代理。",
          "HTTPS 解密依赖 Root CA，请确保目标运行时信任证书。",
          fresh ? "关闭这个新终端后，代理环境变量不会污染你的其它 shell。" : "只需执行当前平台的运行脚本，不需要手动处理环境脚本。",
        ],
      },
      { type: "steps", title: "推荐操作顺序", tone: "green", items: steps },
      {
        type: "copy",
        title: "当前平台启动脚本",
        tone: "blue",
        description: "只展示当前平台需要执行的脚本。",
        items: [
          {
            id: windows ? "run-windows" : "run-unix",
            label: `${platformName} 运行脚本`,
            value: windows ? meta.commands.runWindows : meta.commands.runUnix,
            description: "执行这个脚本即可进入已配置代理的终端环境。",
            display: "terminal",
          },
        ],
      },
      {
        type: "copy",
        title: "运行信息",
        tone: "gray",
        items: [
          { id: "proxy-url", label: "代理地址", value: meta.proxyUrl, description: `当前代理主机 ${meta.proxyHost}，端口 ${meta.proxyPort}。` },
          { id: "cert-path", label: "Root CA 证书路径", value: meta.certPath, description: "用于导入到 Node、Java、Python 或其它需要显式信任证书的运行时。" },
        ],
      },
      {
        type: "note",
        title: "补充说明",
        tone: "amber",
        items: ["自动配置只影响当前会话，不会修改系统级代理。", "如果目标程序忽略环境变量，需要改用其自身提供的代理参数或证书配置入口。"],
      },
    ],
  };
}

function dockerDoc(head: DocHead, input: BuildConnectDocInput): ConnectDoc | undefined {
  const meta = parseDockerMetadata(input.metadata);
  if (!meta) return undefined;
  return {
    ...head,
    summary: "通过向容器、Dockerfile 或 Compose 服务注入 HTTP 代理环境变量，让容器内流量走 Kestrow。",
    chip: "容器接入",
    sections: [
      {
        type: "checklist",
        title: "接入前确认",
        tone: "blue",
        items: [
          "容器需要能访问宿主机网络。",
          `在当前平台上，建议在容器内使用 ${meta.dockerProxyHost} 指向宿主机。`,
          "如果容器内程序会严格校验证书，需要额外导入 Kestrow Root CA。",
        ],
      },
      {
        type: "steps",
        title: "推荐顺序",
        tone: "green",
        items: [
          { title: "先用 docker run 快速验证", description: "确认容器流量能成功经过代理，再把配置固化到 Dockerfile 或 Compose。" },
          { title: "再固化到镜像或编排文件", bullets: ["构建时需要联网的镜像，适合写入 Dockerfile。", "运行时服务，优先通过 Compose 或运行参数注入环境变量。"] },
        ],
      },
      {
        type: "copy",
        title: "可直接复制的配置",
        tone: "blue",
        items: [
          { id: "docker-run", label: "docker run", value: meta.dockerRunCommand, description: "适合快速验证代理是否生效。", display: "terminal" },
          { id: "dockerfile-env", label: "Dockerfile ENV", value: meta.dockerfileEnv, description: "构建镜像时注入代理环境变量。", display: "code" },
          { id: "docker-compose", label: "Docker Compose", value: meta.composeSnippet, description: "把代理配置写入服务定义。", display: "code" },
        ],
      },
      {
        type: "note",
        title: "注意事项",
        tone: "amber",
        items: [meta.note ?? `容器内使用 ${meta.dockerProxyHost} 访问宿主机代理服务。`, `当前建议代理地址：${meta.proxyUrl}`],
      },
    ],
  };
}

function mobileDoc(head: DocHead, input: BuildConnectDocInput): ConnectDoc | undefined {
  const meta = parseMobileMetadata(input.metadata);
  if (!meta) return undefined;
  const android = meta.deviceType === "android";
  const certStep = {
    title: "安装证书并信任",
    qrCodeValue: meta.certUrl,
    qrCodeLabel: "扫码安装证书",
    bullets: android
      ? ["扫描右侧二维码，在手机上下载安装证书。", `如果无法扫码，再在手机浏览器中打开 ${meta.certUrl}。`, "Android 7+ 可能还需要在系统安全设置中信任用户证书。"]
      : ["扫描右侧二维码，在 Safari 中下载描述文件。", `如果无法扫码，再在 Safari 中打开 ${meta.certUrl}。`, "安装后前往 设置 > 通用 > 关于本机 > 证书信任设置，启用完全信任。"],
  };
  const steps = android
    ? [
        { title: "进入当前 Wi-Fi 的代理设置", bullets: ["长按当前 Wi-Fi，进入“修改网络”或“高级选项”。", "把代理模式切换为“手动”。"] },
        { title: "填写代理主机与端口", description: `主机填写 ${meta.proxyHost}，端口填写 ${meta.proxyPort}。` },
        certStep,
      ]
    : [
        { title: "进入 设置 > Wi-Fi > 当前网络详情", description: "点击当前 Wi-Fi 右侧的 (i) 按钮。" },
        { title: "滚动到底部配置 HTTP 代理", bullets: ["代理模式选择“手动”。", `服务器填写 ${meta.proxyHost}，端口填写 ${meta.proxyPort}。`] },
        certStep,
      ];
  return {
    ...head,
    summary: android
      ? "把 Android 设备的 Wi-Fi 代理指向 Kestrow，并安装 Root CA 以解密 HTTPS。"
      : "把 iPhone / iPad 的 Wi-Fi 代理指向 Kestrow，并在系统中信任 Root CA。",
    chip: android ? "Android 接入" : "iOS 接入",
    sections: [
      {
        type: "checklist",
        title: "前置条件",
        tone: "blue",
        items: ["移动设备与电脑需要处于同一局域网。", "在配置期间保持 Kestrow 代理持续运行。", "先确认浏览器可以打开证书下载地址，再继续安装证书。"],
      },
      { type: "steps", title: "配置步骤", tone: "green", items: steps },
      {
        type: "copy",
        title: "需要填写的关键值",
        tone: "blue",
        items: [
          { id: "mobile-host", label: "代理主机", value: meta.proxyHost },
          { id: "mobile-port", label: "代理端口", value: String(meta.proxyPort) },
          { id: "mobile-address", label: "主机:端口", value: meta.proxyAddress },
          { id: "mobile-cert-url", label: "证书下载地址", value: meta.certUrl, description: "如无法扫码，可手动复制到手机浏览器打开。" },
        ],
      },
      {
        type: "note",
        title: "常见失败原因",
        tone: "amber",
        items: [
          "手机和电脑不在同一 Wi-Fi，或者局域网隔离导致互相不可达。",
          "系统代理配好了，但证书未安装或未被系统完全信任。",
          "企业 Wi-Fi、VPN 或热点环境可能会影响局域网访问。",
        ],
      },
    ],
  };
}

function manualDoc(head: DocHead, input: BuildConnectDocInput): ConnectDoc | undefined {
  const meta = parseManualMetadata(input.metadata);
  if (!meta) return undefined;
  return {
    ...head,
    summary: "为命令行工具、包管理器、IDE 或任何支持 HTTP 代理的客户端提供可直接复制的接入信息。",
    chip: "通用代理",
    sections: [
      {
        type: "checklist",
        title: "使用建议",
        tone: "blue",
        items: ["本机应用优先使用 localhost 地址。", "其它设备请使用局域网地址。", "如需解密 HTTPS，请先安装并信任 Kestrow Root CA。"],
      },
      {
        type: "copy",
        title: "代理地址",
        tone: "blue",
        items: [
          { id: "manual-localhost", label: "本机代理地址", value: meta.localhostProxy, description: "适用于和 Kestrow 运行在同一台机器上的应用。" },
          { id: "manual-lan", label: "局域网代理地址", value: meta.lanProxy, description: "适用于手机、平板、容器或其它设备。" },
          { id: "manual-http-proxy", label: "HTTP 代理 URL", value: meta.httpProxy },
          {
            id: "manual-cert",
            label: "Root CA 下载地址",
            value: meta.certUrl,
            description: "适合手机、平板或其它设备直接扫码下载并安装根证书。",
            qrCodeValue: meta.certUrl,
            qrCodeLabel: "扫码下载 Root CA",
          },
        ],
      },
      {
        type: "copy",
        title: "环境变量",
        tone: "green",
        description: "适合 CLI、脚本和大多数开发工具。",
        items: Object.entries(meta.envVars).map(([name, value]) => ({
          id: `env-${name}`,
          label: name,
          // Pasted into a shell: the value is one quoted word, whatever the native side wrote.
          value: `export ${name}=${shellQuote(value)}`,
          display: "terminal" as const,
        })),
      },
      {
        type: "note",
        title: "典型适用场景",
        tone: "gray",
        items: meta.supportedTools.length ? meta.supportedTools : ["curl / wget", "包管理器", "IDE", "其它支持 HTTP 代理的应用"],
      },
    ],
  };
}

// Guides whose addresses are used from another device (a phone, another computer).
const OTHER_DEVICE_OPTIONS = new Set(["android", "ios", "anything"]);

export function buildConnectDoc(input: BuildConnectDocInput): ConnectDoc {
  const head: DocHead = { title: input.title, categoryLabel: CONNECT_APP_CATEGORY_LABEL[input.category] ?? input.category };
  const structured = (() => {
    switch (input.optionId) {
      case "terminal-fresh":
        return terminalDoc(head, input, "fresh");
      case "terminal-existing":
        return terminalDoc(head, input, "existing");
      case "docker":
        return dockerDoc(head, input);
      case "android":
      case "ios":
        return mobileDoc(head, input);
      case "anything":
        return manualDoc(head, input);
      default:
        return undefined;
    }
  })();
  const doc = structured ?? fallbackDoc(head, input.fallbackMessage, input.fallbackCopyable ?? false);
  return OTHER_DEVICE_OPTIONS.has(input.optionId) ? { ...doc, forOtherDevices: true } : doc;
}
