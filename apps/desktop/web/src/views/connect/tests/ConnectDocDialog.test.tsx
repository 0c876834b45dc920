// @vitest-environment jsdom
import "../../rules/tests/jsdomStubs";
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useProxyStore } from "../../../stores/proxyStore";
import { buildConnectDoc } from "../buildConnectDoc";
import { ConnectDocDialog } from "../ConnectDocDialog";
import type { ConnectDoc } from "../connectDoc";

const clipboard = { writeText: vi.fn(async (_text: string) => {}) };
Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
afterEach(cleanup);

const doc: ConnectDoc = {
  title: "Existing Terminal",
  summary: "summary",
  categoryLabel: "终端",
  chip: "复用会话",
  sections: [
    {
      type: "copy",
      title: "当前平台启动脚本",
      tone: "purple",
      items: [
        { id: "run-windows", label: "Windows PowerShell 运行脚本", value: "& 'C:\\run.ps1'\nexit", display: "terminal" },
        { id: "plain", label: "代理地址", value: "http://localhost:9090" },
      ],
    },
    { type: "checklist", title: "前置条件", tone: "blue", items: ["one"] },
  ],
};

describe("ConnectDocDialog", () => {
  it("shows nothing without a document", () => {
    render(<Theme><ConnectDocDialog open onOpenChange={() => {}} doc={null} /></Theme>);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("prompts PowerShell lines, shows an unknown tone as gray, and copies a whole section", async () => {
    render(<Theme><ConnectDocDialog open onOpenChange={() => {}} doc={doc} /></Theme>);
    const terminal = screen.getByTestId("doc-item-run-windows");
    expect([...terminal.querySelectorAll(".connect-doc-prompt")].map((prompt) => prompt.textContent)).toEqual(["PS>", ">"]);
    expect(terminal.textContent).toContain("command");
    expect(screen.getByTestId("doc-section-copy").dataset.tone).toBe("gray");
    expect(screen.getByText("检查")).toBeTruthy();

    const sectionCopy = screen.getByTestId("doc-section-copy").querySelector("button")!;
    fireEvent.click(sectionCopy);
    await waitFor(() => expect(sectionCopy.textContent).toBe("已复制"));
    expect(clipboard.writeText).toHaveBeenCalledWith("Windows PowerShell 运行脚本\n& 'C:\\run.ps1'\nexit\n\n代理地址\nhttp://localhost:9090");
  });
});

describe("guides for other devices", () => {
  const mobile = () =>
    buildConnectDoc({
      optionId: "android",
      title: "Android",
      category: "mobile",
      metadata: { kind: "mobile", deviceType: "android", proxyHost: "192.168.1.20", proxyPort: 9090, proxyAddress: "192.168.1.20:9090", certUrl: "http://192.168.1.20:9090/ssl" },
    });

  it("say that a proxy on 127.0.0.1 cannot be reached from them, and switch it to every interface", async () => {
    const setListenLocalOnly = vi.fn(async (localOnly: boolean) => {
      useProxyStore.setState({ listenLocalOnly: localOnly, proxyHost: localOnly ? "127.0.0.1" : "0.0.0.0" });
      return undefined;
    });
    useProxyStore.setState({ listenLocalOnly: true, proxyHost: "127.0.0.1", setListenLocalOnly });
    render(<Theme><ConnectDocDialog open onOpenChange={() => {}} doc={mobile()} /></Theme>);
    expect(screen.getByTestId("doc-local-only").textContent).toContain("其他设备无法");
    fireEvent.click(screen.getByTestId("doc-listen-all"));
    expect(setListenLocalOnly).toHaveBeenCalledWith(false);
    await waitFor(() => expect(screen.queryByTestId("doc-local-only")).toBeNull());
  });

  it("say nothing of it where the proxy listens on every interface, nor in a guide for this computer", () => {
    useProxyStore.setState({ listenLocalOnly: false, proxyHost: "0.0.0.0" });
    const { unmount } = render(<Theme><ConnectDocDialog open onOpenChange={() => {}} doc={mobile()} /></Theme>);
    expect(screen.queryByTestId("doc-local-only")).toBeNull();
    unmount();
    useProxyStore.setState({ listenLocalOnly: true, proxyHost: "127.0.0.1" });
    render(<Theme><ConnectDocDialog open onOpenChange={() => {}} doc={doc} /></Theme>);
    expect(screen.queryByTestId("doc-local-only")).toBeNull();
  });

  it("the Anything guide is for other devices too", () => {
    expect(buildConnectDoc({ optionId: "anything", title: "Anything", category: "other" }).forOtherDevices).toBe(true);
    expect(buildConnectDoc({ optionId: "docker", title: "Docker", category: "other" }).forOtherDevices).toBeUndefined();
  });
});
