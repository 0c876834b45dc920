// @vitest-environment jsdom
import "../../rules/tests/jsdomStubs";
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodeSnippetTool } from "../CodeSnippetTool";
import { DiffTool } from "../DiffTool";
import { JsonPreviewTool } from "../JsonPreviewTool";
import { JsonToTsTool } from "../JsonToTsTool";
import { QrCodeTool } from "../QrCodeTool";
import { ToolWorkbenchContent } from "../ToolWorkbenchContent";

const clipboard = { writeText: vi.fn(async (_text: string) => {}) };
Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });

afterEach(() => {
  cleanup();
  clipboard.writeText.mockClear();
});

const show = (node: React.ReactNode) => render(<Theme>{node}</Theme>);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("QrCodeTool", () => {
  it("without a URL says so and cannot copy", () => {
    show(<QrCodeTool />);
    expect(screen.getByText("未找到可用的 URL")).toBeTruthy();
    expect(button("复制链接").disabled).toBe(true);
  });

  it("draws the typed URL and reports it", async () => {
    const onUrlChange = vi.fn();
    show(<QrCodeTool onUrlChange={onUrlChange} />);
    fireEvent.change(screen.getByPlaceholderText("输入或粘贴 URL"), { target: { value: "http://a.test/" } });
    expect(onUrlChange).toHaveBeenCalledWith("http://a.test/");
    await waitFor(() => expect(screen.getByTestId("qr-code-image").getAttribute("src")).toMatch(/^data:image\/png;base64,/));
    fireEvent.click(button("复制链接"));
    await waitFor(() => expect(clipboard.writeText).toHaveBeenCalledWith("http://a.test/"));
  });
});

describe("CodeSnippetTool", () => {
  it("shows the placeholder for a blank command", () => {
    show(<CodeSnippetTool />);
    expect(screen.getByText("输入 cURL 后生成代码片段")).toBeTruthy();
    expect(button("复制代码").disabled).toBe(true);
  });

  it("shows a cURL command unchanged for the cURL target", async () => {
    show(<CodeSnippetTool initialCurl="curl 'https://a.test/'" />);
    await waitFor(() => expect(screen.getByTestId("snippet-output").textContent).toContain("curl 'https://a.test/'"));
  });

  it("shows the failure text for a command the converter cannot read", async () => {
    show(<CodeSnippetTool initialCurl="wget https://a.test/" initialLanguage="python" />);
    await waitFor(() => expect(screen.getByTestId("snippet-output").textContent).toContain("生成代码片段失败，请检查 cURL 是否有效。"), { timeout: 10000 });
  });

  it("reports the command and the language as they change", () => {
    const onStateChange = vi.fn();
    show(<CodeSnippetTool initialLanguage="go" onStateChange={onStateChange} />);
    fireEvent.change(screen.getByPlaceholderText("粘贴 cURL 命令"), { target: { value: "curl x" } });
    expect(onStateChange).toHaveBeenLastCalledWith({ curl: "curl x", language: "go" });
  });
});

describe("JsonPreviewTool", () => {
  it("with an empty input shows nothing, keeps both buttons on, and copies nothing", async () => {
    show(<JsonPreviewTool />);
    expect(button("格式化").disabled).toBe(false);
    expect(button("复制格式化 JSON").disabled).toBe(false);
    fireEvent.click(button("复制格式化 JSON"));
    await act(async () => {});
    expect(clipboard.writeText).not.toHaveBeenCalled();
    expect(screen.getByTestId("json-preview-result").textContent).toBe("");
  });

  it("shows the parse failure and turns both buttons off", () => {
    show(<JsonPreviewTool initialJson='{"a":' />);
    expect(screen.getByText("JSON 解析失败")).toBeTruthy();
    expect(button("格式化").disabled).toBe(true);
    expect(button("复制格式化 JSON").disabled).toBe(true);
  });

  it("formats the input in place", () => {
    const onJsonChange = vi.fn();
    show(<JsonPreviewTool initialJson='{"a":1}' onJsonChange={onJsonChange} />);
    fireEvent.click(button("格式化"));
    expect(onJsonChange).toHaveBeenCalledWith('{\n  "a": 1\n}');
  });
});

describe("JsonToTsTool", () => {
  it("declares the sample object by default", async () => {
    show(<JsonToTsTool />);
    await waitFor(() => expect(screen.getByTestId("json-to-ts-output").textContent).toContain("interface RootObject"), { timeout: 10000 });
    expect(screen.getByTestId("json-to-ts-output").textContent).toContain("version: string;");
  });

  it("shows the parser's error and keeps the last declarations", async () => {
    const { rerender } = show(<JsonToTsTool initialJson='{"a":1}' />);
    await waitFor(() => expect(screen.getByTestId("json-to-ts-output").textContent).toContain("a: number;"), { timeout: 10000 });
    rerender(<Theme><JsonToTsTool initialJson='{"a":' /></Theme>);
    await waitFor(() => expect(screen.getByTestId("json-to-ts-error")).toBeTruthy());
    expect(screen.getByTestId("json-to-ts-output").textContent).toContain("a: number;");
  });
});

describe("DiffTool", () => {
  it("swaps the two sides and reports the swapped state; clear empties both", () => {
    const onStateChange = vi.fn();
    show(<DiffTool initialOriginal="left" initialModified="right" initialLanguage="json" onStateChange={onStateChange} />);
    fireEvent.click(button("Swap"));
    expect(onStateChange).toHaveBeenLastCalledWith({ original: "right", modified: "left", language: "json" });
    fireEvent.click(button("Clear"));
    expect(onStateChange).toHaveBeenLastCalledWith({ original: "", modified: "", language: "json" });
  });
});

describe("ToolWorkbenchContent", () => {
  it("hands the tool's current state to a new window", () => {
    const onOpenInWindow = vi.fn();
    show(<ToolWorkbenchContent toolId="qr-code" payload={{ url: "http://a.test/" }} canDetach onOpenInWindow={onOpenInWindow} />);
    expect(screen.getByText("二维码工具")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("输入或粘贴 URL"), { target: { value: "http://b.test/" } });
    fireEvent.click(button("在新窗口打开"));
    expect(onOpenInWindow).toHaveBeenCalledWith({ url: "http://b.test/" });
  });

  it("has no window button without canDetach", () => {
    show(<ToolWorkbenchContent toolId="json-preview" onOpenInWindow={() => {}} />);
    expect(screen.queryByText("在新窗口打开")).toBeNull();
  });
});
