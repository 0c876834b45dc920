import { describe, expect, it } from "vitest";
import { buildConnectDoc } from "../buildConnectDoc";
import type { ConnectDocSection } from "../connectDoc";
import { copySectionText, terminalPrompts } from "../consoleLines";

const section = (sections: ConnectDocSection[], title: string) => sections.find((candidate) => candidate.title === title);

const terminalMetadata = {
  kind: "automatic_setup",
  proxyHost: "localhost",
  proxyPort: 9090,
  proxyUrl: "http://localhost:9090",
  runScriptPathUnix: "/h/.kestrow/run.sh",
  runScriptPathWindows: "C:\\run.ps1",
  certPath: "/h/.kestrow/ca.pem",
  commands: { runUnix: "'/h/.kestrow/run.sh'" },
};

const manualMetadata = {
  localhostProxy: "localhost:9090",
  lanProxy: "192.168.1.5:9090",
  httpProxy: "http://192.168.1.5:9090",
  httpsProxy: "http://192.168.1.5:9090",
  certUrl: "http://192.168.1.5:9090/ssl",
  envVars: { HTTP_PROXY: "http://192.168.1.5:9090", http_proxy: "", "A;rm -rf": "x", NO_PROXY: 3 },
  supportedTools: [],
};

describe("buildConnectDoc", () => {
  it("builds the terminal document with the platform's run script", () => {
    const doc = buildConnectDoc({ optionId: "terminal-existing", title: "Existing Terminal", category: "terminal", metadata: terminalMetadata });
    expect(doc).toMatchObject({ categoryLabel: "终端", chip: "复用会话" });
    expect(section(doc.sections, "当前平台启动脚本")).toMatchObject({
      type: "copy",
      items: [{ id: "run-unix", label: "macOS / Linux 运行脚本", value: "'/h/.kestrow/run.sh'", display: "terminal" }],
    });
    expect(section(doc.sections, "运行信息")).toMatchObject({ items: [{ description: "当前代理主机 localhost，端口 9090。" }, { value: "/h/.kestrow/ca.pem" }] });
  });

  it.each([
    ["a missing field", { ...terminalMetadata, certPath: undefined }],
    ["a port of the wrong type", { ...terminalMetadata, proxyPort: "9090" }],
    ["no metadata", null],
  ])("falls back to the message for %s", (_name, metadata) => {
    const doc = buildConnectDoc({ optionId: "terminal-fresh", title: "Fresh Terminal", category: "terminal", metadata, fallbackMessage: "raw text" });
    expect(doc).toMatchObject({ chip: "兼容模式", summary: "当前说明尚未完全结构化，先展示后端返回的原始内容。", sections: [{ type: "raw", value: "raw text", copyable: false }] });
  });

  it("says there is nothing to show without message", () => {
    const doc = buildConnectDoc({ optionId: "chrome-global", title: "Google Chrome", category: "desktop" });
    expect(doc.summary).toBe("当前动作未返回结构化文档数据。");
    expect(doc.sections).toEqual([
      { type: "note", title: "暂无可展示的说明", tone: "gray", description: "动作已经执行，但当前没有更多结构化配置内容可展示。" },
    ]);
  });

  it("lists the default scenarios and only usable variables, each export a quoted shell word", () => {
    const doc = buildConnectDoc({ optionId: "anything", title: "Anything", category: "other", metadata: manualMetadata });
    expect(section(doc.sections, "环境变量")).toMatchObject({
      items: [{ id: "env-HTTP_PROXY", label: "HTTP_PROXY", value: "export HTTP_PROXY='http://192.168.1.5:9090'", display: "terminal" }],
    });
    expect((section(doc.sections, "环境变量") as { items: unknown[] }).items).toHaveLength(1);
    expect(section(doc.sections, "典型适用场景")).toMatchObject({ items: ["curl / wget", "包管理器", "IDE", "其它支持 HTTP 代理的应用"] });
    expect(section(doc.sections, "代理地址")).toMatchObject({ items: [{}, {}, {}, { id: "manual-cert", qrCodeValue: "http://192.168.1.5:9090/ssl", qrCodeLabel: "扫码下载 Root CA" }] });
  });

  it("builds the mobile steps with the certificate's QR code", () => {
    const doc = buildConnectDoc({
      optionId: "ios",
      title: "iOS 手动设置",
      category: "mobile",
      metadata: { deviceType: "ios", proxyHost: "192.168.1.5", proxyPort: 9090, proxyAddress: "192.168.1.5:9090", certUrl: "http://192.168.1.5:9090/ssl" },
    });
    expect(doc.chip).toBe("iOS 接入");
    const steps = section(doc.sections, "配置步骤") as { items: { title: string; qrCodeValue?: string }[] };
    expect(steps.items.map((step) => step.title)).toEqual(["进入 设置 > Wi-Fi > 当前网络详情", "滚动到底部配置 HTTP 代理", "安装证书并信任"]);
    expect(steps.items[2]?.qrCodeValue).toBe("http://192.168.1.5:9090/ssl");
    expect(section(doc.sections, "需要填写的关键值")).toMatchObject({ items: [{ value: "192.168.1.5" }, { value: "9090" }, {}, {}] });
  });

  it("uses the Docker note when there is one", () => {
    const metadata = { dockerProxyHost: "host.docker.internal", proxyPort: 9090, proxyUrl: "http://host.docker.internal:9090", dockerRunCommand: "docker run", dockerfileEnv: "ENV", composeSnippet: "environment:" };
    const without = buildConnectDoc({ optionId: "docker", title: "Docker 容器", category: "desktop", metadata });
    expect(section(without.sections, "注意事项")).toMatchObject({ items: ["容器内使用 host.docker.internal 访问宿主机代理服务。", "当前建议代理地址：http://host.docker.internal:9090"] });
    const withNote = buildConnectDoc({ optionId: "docker", title: "Docker 容器", category: "desktop", metadata: { ...metadata, note: "see here" } });
    expect(section(withNote.sections, "注意事项")).toMatchObject({ items: ["see here", "当前建议代理地址：http://host.docker.internal:9090"] });
  });
});

describe("the console panel", () => {
  it.each([
    ["a shell command", "docker run", "docker run \\\n  -e X=1", ["$", ">"]],
    ["a PowerShell label", "Windows PowerShell 运行脚本", "& 'C:\\run.ps1'", ["PS>"]],
    ["a .ps1 value", "run", ". C:\\env.ps1\nnext", ["PS>", ">"]],
  ])("prompts %s", (_name, label, value, prompts) => {
    expect(terminalPrompts(label, value)).toEqual(prompts);
  });

  it("copies a whole section as label and value pairs", () => {
    expect(copySectionText([{ label: "a", value: "1" }, { label: "b", value: "2" }])).toBe("a\n1\n\nb\n2");
  });
});
