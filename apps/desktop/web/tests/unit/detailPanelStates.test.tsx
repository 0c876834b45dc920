// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Theme } from "@radix-ui/themes";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({
  answers: new Map<string, (args: Record<string, unknown>) => unknown>(),
  calls: [] as [string, Record<string, unknown>][],
  toasts: [] as { kind: string; text: string; options?: { action?: { label: string; onClick(): void }; duration?: number } }[],
  windows: [] as string[],
}));
vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    native.calls.push([cmd, args]);
    const answer = native.answers.get(cmd);
    if (!answer) throw `unexpected command ${cmd}`;
    return answer(args);
  },
  emit: async () => {},
  emitTo: async () => {},
  listen: async () => () => {},
  once: async () => () => {},
  getWindowByLabel: () => undefined,
  getCurrentWindow: () => ({ label: "main" }),
  createWindow: async (label: string) => {
    native.windows.push(label);
    return { label, show: async () => {}, setFocus: async () => {} };
  },
}));
vi.mock("sonner", () => {
  const record = (kind: string) => (text: string, options?: object) => native.toasts.push({ kind, text, options });
  return { toast: Object.assign(record("plain"), { success: record("success"), error: record("error"), info: record("info") }) };
});

import type { BreakpointHitEvent } from "../../src/bindings/generated";
import { buildBreakpointSessionMap, toBreakpointPendingView, useBreakpointStore } from "../../src/stores/breakpointStore";
import { applyBreakpointEvent, OPEN_BREAKPOINT_WINDOW_EVENT } from "../../src/views/breakpoints/useBreakpointEvents";
import { useProxyStore } from "../../src/stores/proxyStore";
import type { SessionItem } from "../../src/stores/sessions/items";
import { DetailPanelView } from "../../src/views/sessionDetail/DetailPanel";
import { useDetailTabs } from "../../src/views/sessionDetail/detailTabs";

const hit = (fields: Partial<BreakpointHitEvent>): BreakpointHitEvent => ({
  hit_id: "h1",
  session_id: "s1",
  rule_id: "r1",
  rule_name: null,
  action_id: null,
  stage: "request",
  priority: 0,
  timeout_sec: 30,
  request: null,
  response: null,
  redirect_context: null,
  timestamp_ms: 0,
  ...fields,
});

const TRUNCATED: SessionItem = {
  id: "s1",
  method: "GET",
  url: "http://big.test/file",
  request: { method: "GET", url: "http://big.test/file", headers: { Host: "big.test" }, body: "", bodyTruncated: true },
  response: { statusCode: 200, headers: { "Content-Type": "text/plain" }, body: "partial", bodyTruncated: true },
};

const renderView = (item: SessionItem) => render(<Theme><DetailPanelView selectedRequest={item} /></Theme>);
const CONFIG = { port: 9090, enable_mitm: false, capture_full_body_enabled: false };

beforeEach(() => {
  native.answers.clear();
  native.calls = [];
  native.toasts = [];
  native.windows = [];
  localStorage.clear();
  useDetailTabs.setState({ request: "body", response: "body" });
  useProxyStore.setState({ proxyConfig: undefined });
  useBreakpointStore.getState().clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("full body capture from the detail panel", () => {
  it("switches capture on with the configuration read from Kestrow, says so, and undoes it", async () => {
    native.answers.set("get_config", () => CONFIG);
    native.answers.set("update_config", () => null);
    renderView(TRUNCATED);
    expect(screen.getByTestId("response-truncated").textContent).toContain("响应体超过设置阈值，已截断，当前未进行完整捕获。");
    fireEvent.click(screen.getByTestId("response-capture-full"));
    await screen.findByText("完整捕获已开启，请尝试重新发起请求即可看到完整内容。");
    expect(native.calls.map(([cmd]) => cmd)).toEqual(["get_config", "update_config"]);
    expect(native.calls[1]![1]).toEqual({ config: { ...CONFIG, capture_full_body_enabled: true } });
    expect(useProxyStore.getState().proxyConfig?.capture_full_body_enabled).toBe(true);
    const toast = native.toasts.at(-1)!;
    expect([toast.text, toast.options?.duration, toast.options?.action?.label]).toEqual(["完整捕获已开启，可在 设置 -> 高级 中关闭", 3000, "Undo"]);
    // The request side's button is off while capture is on.
    expect((screen.getByRole("button", { name: "Capture full file" }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => toast.options!.action!.onClick());
    await vi.waitFor(() => expect(native.toasts.at(-1)!.text).toBe("完整捕获已关闭，可在 设置 -> 高级 中开启"));
    expect(native.calls.at(-1)![1]).toEqual({ config: { ...CONFIG, capture_full_body_enabled: false } });
    expect(screen.getByTestId("response-truncated")).toBeTruthy();
  });

  it("a refused save shows the command's text and leaves the panel as it was", async () => {
    useProxyStore.setState({ proxyConfig: CONFIG as never });
    native.answers.set("update_config", () => {
      throw "disk full";
    });
    renderView(TRUNCATED);
    fireEvent.click(screen.getByRole("button", { name: "Capture full file" }));
    await vi.waitFor(() => expect(native.toasts.at(-1)).toEqual({ kind: "error", text: "disk full", options: undefined }));
    expect(native.calls.map(([cmd]) => cmd)).toEqual(["update_config"]);
    expect(screen.getByTestId("response-truncated")).toBeTruthy();
  });

  it("a truncated response with capture already on elsewhere shows the truncated body", () => {
    useProxyStore.setState({ proxyConfig: { ...CONFIG, capture_full_body_enabled: true } as never });
    native.answers.set("get_session_body", () => null);
    renderView(TRUNCATED);
    expect(screen.queryByTestId("response-truncated")).toBeNull();
    expect(screen.getByTestId("detail-response").textContent).toContain("partial");
  });
});

describe("breakpoints", () => {
  it("keeps hits by priority then time, selects the first, and maps sessions to their later hit", () => {
    const store = useBreakpointStore.getState();
    store.addHit(hit({ hit_id: "a", priority: 1, timestamp_ms: 20 }));
    store.addHit(hit({ hit_id: "b", priority: 5, timestamp_ms: 30 }));
    store.addHit(hit({ hit_id: "c", priority: 1, timestamp_ms: 10, session_id: " s2 " }));
    expect(useBreakpointStore.getState().pending.map((h) => h.hit_id)).toEqual(["b", "c", "a"]);
    expect(useBreakpointStore.getState().selectedHitId).toBe("a");
    store.upsertHit(hit({ hit_id: "c", priority: 1, timestamp_ms: 10, session_id: "s2", stage: "response" }));
    expect(useBreakpointStore.getState().pending[1]!.stage).toBe("response");
    const map = buildBreakpointSessionMap([...useBreakpointStore.getState().pending, hit({ hit_id: "none", session_id: null })]);
    expect([...map].map(([session, h]) => [session, h.hit_id])).toEqual([["s1", "a"], ["s2", "c"]]);
    store.removeHit("a");
    expect(useBreakpointStore.getState().selectedHitId).toBe("b");
  });

  it("counts down from the hit's time-out", () => {
    expect(toBreakpointPendingView(hit({ timeout_sec: 10, timestamp_ms: 1000 }), 4500)).toMatchObject({ remainingMs: 6500, remainingSec: 7, progress: 0.65, stageLabel: "请求断点等待决策中" });
    expect(toBreakpointPendingView(hit({ timeout_sec: 0, timestamp_ms: 0, stage: "response" }), 99)).toMatchObject({ remainingMs: 0, progress: 0, stageLabel: "响应断点等待决策中" });
  });

  it("a session waiting at its request shows the countdown on the request side, and a click opens the breakpoint window", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(10_000);
    const opened = vi.fn();
    window.addEventListener(OPEN_BREAKPOINT_WINDOW_EVENT, opened);
    act(() => applyBreakpointEvent({ type: "Hit", data: hit({ timeout_sec: 30, timestamp_ms: 10_000 }) }, "main"));
    expect(opened).toHaveBeenCalledTimes(1);
    renderView({ ...TRUNCATED, response: null });
    expect(screen.getByTestId("breakpoint-pending-text").textContent).toBe("等待断点决策中 · 30s");
    expect(screen.getByTestId("detail-request").querySelector("[data-testid=breakpoint-pending-bar]")).toBeTruthy();
    expect(screen.getByTestId("detail-response").querySelector("[data-testid=breakpoint-pending-bar]")).toBeNull();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId("breakpoint-pending-text").textContent).toBe("等待断点决策中 · 27s");
    expect((screen.getByTestId("breakpoint-pending-bar").firstChild as HTMLElement).style.width).toBe("90%");
    act(() => useBreakpointStore.getState().selectHit(undefined));
    fireEvent.click(screen.getByTestId("breakpoint-pending-text"));
    expect(opened).toHaveBeenCalledTimes(2);
    expect(useBreakpointStore.getState().selectedHitId).toBe("h1");
    window.removeEventListener(OPEN_BREAKPOINT_WINDOW_EVENT, opened);
    act(() => applyBreakpointEvent({ type: "Resolved", data: { hit_id: "h1" } as never }, "main"));
    expect(screen.queryByTestId("breakpoint-pending-text")).toBeNull();
  });

  it("shows the request a held session's hit carries until the session's own record arrives", () => {
    useDetailTabs.setState({ request: "headers", response: "body" });
    act(() =>
      useBreakpointStore.getState().addHit(
        hit({
          timestamp_ms: Date.now(),
          request: { method: "POST", url: "http://held.test/x", headers: [{ name: "X-Held", value: "yes" }], body_kind: "text", body_size: 2, content_type: "text/plain", body_text: "hi", body_base64: null, body: null },
        }),
      ),
    );
    renderView({ id: "s1", method: "POST", url: "http://held.test/x", request: null, response: null });
    expect(screen.getByTestId("detail-request").textContent).toContain("X-Held");
    expect(screen.getByTestId("detail-request").textContent).toContain("yes");
  });
});

