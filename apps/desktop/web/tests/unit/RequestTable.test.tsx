// @vitest-environment jsdom
import type { SessionEvent } from "../../src/bindings/generated";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { Text, Theme } from "@radix-ui/themes";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({
  answers: new Map<string, (args: Record<string, unknown>) => unknown>(),
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  listeners: new Map<string, (event: { event: string; payload: unknown }) => void>(),
}));

vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    native.calls.push({ cmd, args });
    const answer = native.answers.get(cmd);
    if (!answer) throw `unexpected command ${cmd}`;
    return answer(args);
  },
  emit: async () => {},
  BridgeError: class extends Error {},
  getBridge: () => ({ connectionState: "open", onStateChange: () => () => {} }),
  openKeyValueStore: () => ({ get: async () => undefined, set: async () => {}, save: async () => {} }),
  listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
    native.listeners.set(event, handler);
    return () => native.listeners.delete(event);
  },
}));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {} }) }));

import { ExitConfirmDialog } from "../../src/components/ExitConfirmDialog";
import { COLUMN_CONFIG_STORAGE_KEY, copyDefaultColumns } from "../../src/stores/columnConfig";
import { initialProxyFields, useProxyStore } from "../../src/stores/proxyStore";
import { initialSessionListState, useSessionStore } from "../../src/stores/sessionStore";
import { RequestTable } from "../../src/views/sessions/RequestTable";
import { getMethodColor } from "../../src/helpers/httpMethods";
import { useBreakpointStore } from "../../src/stores/breakpointStore";
import { ROW_ANIMATION_DELAY_MS } from "../../src/views/sessions/useWaitedLong";

const sid = (n: number) => `SES${String(n).padStart(32, "0")}`;
const called = (cmd: string) => native.calls.filter((c) => c.cmd === cmd);

beforeAll(() => {
  // jsdom lays nothing out: give the table a viewport so the virtualiser draws rows.
  for (const [name, value] of [["clientHeight", 600], ["offsetHeight", 600], ["clientWidth", 1200], ["offsetWidth", 1200]] as const) {
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value });
  }
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

beforeEach(() => {
  native.answers.clear();
  native.calls.length = 0;
  localStorage.clear();
  useSessionStore.setState(initialSessionListState());
  useProxyStore.setState({ ...initialProxyFields(), columns: copyDefaultColumns(), isProxyRunning: true });
  errors.length = 0;
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => errors.push(args.map(String).join(" ")));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  // React's warnings are console errors too: a view that draws without any is the bar.
  expect(errors.filter((line) => !line.includes("not wrapped in act"))).toEqual([]);
});
const errors: string[] = [];

const renderTable = () => render(<Theme><RequestTable /></Theme>);
const live = (n: number) =>
  useSessionStore.getState().applySessionEvents([
    { type: "SessionStarted", data: { session_id: sid(n), connection_id: "C", protocol: "HTTP/1.1", timestamp: Date.now(), server_addr: "", method: "GET", url: `http://h${n}.test/p${n}` } },
    { type: "SessionCompleted", data: { session_id: sid(n), connection_id: "C", method: "GET", url: `http://h${n}.test/p${n}`, status_code: 200, timing: { total_ms: 5 } } },
  ] as unknown as SessionEvent[]);

describe("RequestTable", () => {
  it("shows a live session bold until it is clicked, with its method, URL and status", () => {
    renderTable();
    act(() => live(1));
    const row = screen.getByTestId("session-row");
    expect(row.className).toContain("unread");
    expect(within(row).getByText("GET")).toBeTruthy();
    // The method is drawn as the theme's coloured text draws it.
    const themeText = render(<Text color={getMethodColor("GET")}>GET</Text>).container.innerHTML;
    expect(row.querySelector("[data-column=method]")!.innerHTML).toBe(themeText);
    expect(within(row).getByText("http://h1.test/p1")).toBeTruthy();
    // Text that may be cut short is offered whole on hover.
    expect(row.querySelector("[data-column=url]")!.getAttribute("title")).toBe("http://h1.test/p1");
    expect(row.querySelector("[data-column=process]")!.getAttribute("title")).toBe("unknown");
    expect(within(row).getByText("200")).toBeTruthy();
    fireEvent.click(row);
    expect(screen.getByTestId("session-row").className).not.toContain("unread");
    expect(useSessionStore.getState().selectedSessionId).toBe(sid(1));
  });

  it("pulses a session in flight around its status cell once it has waited a moment, which shows one spinner, and stops once it completes", () => {
    vi.useFakeTimers();
    renderTable();
    act(() =>
      useSessionStore.getState().applySessionEvents([
        { type: "SessionStarted", data: { session_id: sid(1), connection_id: "C", protocol: "HTTP/1.1", timestamp: Date.now(), server_addr: "", method: "GET", url: "http://h1.test/p" } },
      ] as unknown as SessionEvent[]),
    );
    const row = screen.getByTestId("session-row");
    expect(row.className).toContain("pending");
    // status is the first default column, 60 px wide
    expect(row.style.getPropertyValue("--status-start")).toBe("0px");
    expect(row.style.getPropertyValue("--status-end")).toBe("60px");
    expect(within(row).getAllByTestId("row-spinner")).toHaveLength(1);
    // Rows replaced within the moment (heavy traffic) never start their animations.
    expect(row.className).not.toContain("waited");
    act(() => vi.advanceTimersByTime(ROW_ANIMATION_DELAY_MS - 1));
    expect(row.className).not.toContain("waited");
    act(() => vi.advanceTimersByTime(1));
    expect(row.className).toContain("waited");
    act(() => live(1));
    expect(screen.getByTestId("session-row").className).not.toContain("pending");
    expect(screen.getByTestId("session-row").className).not.toContain("waited");
    expect(screen.queryByTestId("row-spinner")).toBeNull();
  });

  it("when paused and empty offers to resume the proxy", async () => {
    useProxyStore.setState({ isProxyPaused: true });
    native.answers.set("set_proxy_paused", (args) => args.paused);
    renderTable();
    expect(screen.getByText("代理已暂停，当前不记录请求")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("开启代理")));
    expect(called("set_proxy_paused")[0]!.args).toEqual({ paused: false });
    expect(useProxyStore.getState().isProxyPaused).toBe(false);
  });

  it("a rule named in a row's matched-rules popover opens the rules dialog at it and leaves the row unselected", () => {
    useProxyStore.setState({ columns: copyDefaultColumns().map((column) => (column.key === "rules" ? { ...column, visible: true } : column)) });
    renderTable();
    act(() => live(1));
    act(() =>
      useSessionStore.setState((state) => ({
        sessions: state.sessions.map((item) => ({ ...item, matched_rules: [{ rule_id: "r1", rule_name: "Block ads", matched_conditions: ["host"], action_type: "reject" }] })),
      })),
    );
    const opened: unknown[] = [];
    const onOpen = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener("open-rules-config", onOpen);
    try {
      fireEvent.click(within(screen.getByTestId("session-row")).getByRole("button", { name: "1" }));
      fireEvent.click(screen.getByRole("button", { name: "Block ads" }));
    } finally {
      window.removeEventListener("open-rules-config", onOpen);
    }
    expect(opened).toEqual([{ section: "rules", ruleId: "r1" }]);
    expect(useSessionStore.getState().selectedSessionId).toBeUndefined();
  });

  it("hides a column from the header's column list and stores the choice under its key", () => {
    renderTable();
    act(() => live(1));
    fireEvent.contextMenu(screen.getByTestId("column-header-url"));
    fireEvent.click(screen.getByTestId("column-toggle-url"));
    expect(screen.queryByTestId("column-header-url")).toBeNull();
    const stored = JSON.parse(localStorage.getItem(COLUMN_CONFIG_STORAGE_KEY)!) as { key: string; visible: boolean }[];
    expect(stored.find((c) => c.key === "url")).toMatchObject({ visible: false });
    // A required column stays.
    fireEvent.click(screen.getByTestId("column-toggle-status"));
    expect(screen.getByTestId("column-header-status")).toBeTruthy();
  });

  it("scrolls the header sideways with the rows, also from a sideways wheel over the header", () => {
    renderTable();
    act(() => live(1));
    const body = screen.getByTestId("session-table-body");
    const header = screen.getByTestId("session-table-header");
    body.scrollLeft = 300;
    fireEvent.scroll(body);
    expect(header.scrollLeft).toBe(300);
    fireEvent.wheel(header, { deltaY: -100, shiftKey: true });
    expect(body.scrollLeft).toBe(200);
    fireEvent.scroll(body);
    expect(header.scrollLeft).toBe(200);
  });

  it("marks a row held at a breakpoint with its countdown and a way to the breakpoint window, until the hit ends or runs out", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(100_000);
    renderTable();
    act(() =>
      useSessionStore.getState().applySessionEvents([
        { type: "SessionStarted", data: { session_id: sid(1), connection_id: "C", protocol: "HTTP/1.1", timestamp: Date.now(), server_addr: "", method: "GET", url: "http://h1.test/p" } },
      ] as unknown as SessionEvent[]),
    );
    const hit = { hit_id: "h1", session_id: sid(1), rule_id: "r", rule_name: null, action_id: null, stage: "request" as const, priority: 0, timeout_sec: 20, request: null, response: null, redirect_context: null, timestamp_ms: 100_000 };
    act(() => useBreakpointStore.getState().addHit(hit));
    const row = () => screen.getByTestId("session-row");
    expect(row().className).toContain("breakpoint-waiting");
    expect(row().className).not.toContain("pending");
    expect(within(row()).getByTestId("row-breakpoint-spinner")).toBeTruthy();
    expect(within(row()).getByRole("button", { name: "查看断点等待详情" })).toBeTruthy();
    const fill = () => (within(row()).getByTestId("row-breakpoint-bar").firstChild as HTMLElement).style.width;
    expect(fill()).toBe("100%");
    act(() => vi.advanceTimersByTime(5000));
    expect(fill()).toBe("75%");
    act(() => vi.advanceTimersByTime(15_000));
    expect(row().className).not.toContain("breakpoint-waiting");
    expect(within(row()).queryByTestId("row-breakpoint-bar")).toBeNull();
    act(() => useBreakpointStore.getState().upsertHit({ ...hit, timestamp_ms: Date.now() }));
    expect(row().className).toContain("breakpoint-waiting");
    act(() => useBreakpointStore.getState().removeHit("h1"));
    expect(row().className).not.toContain("breakpoint-waiting");
    expect(within(row()).queryByRole("button", { name: "查看断点等待详情" })).toBeNull();
  });

  it("loads the next stored page when scrolled near the end", async () => {
    const summary = (n: number) => ({ id: sid(n), connection_id: "C", protocol: "HTTP/1.1", method: "GET", url: "http://a.test/", domain: "a.test", status_code: 200, error: false, created_at: n, is_pinned: false, is_important: false });
    native.answers.set("list_sessions", (args) => {
      const page = (args.filter as { page: number }).page;
      return { sessions: Array.from({ length: 200 }, (_, i) => summary(1000 - (page - 1) * 200 - i)), total: 1000, page, page_size: 200 };
    });
    await act(() => useSessionStore.getState().loadSessions(1, 200));
    renderTable();
    const body = screen.getByTestId("session-table-body");
    Object.defineProperty(body, "scrollHeight", { configurable: true, value: 200 * 32 });
    body.scrollTop = 200 * 32 - 600;
    await act(async () => fireEvent.scroll(body));
    await vi.waitFor(() => expect(useSessionStore.getState().sessions).toHaveLength(400));
    expect((called("list_sessions")[1]!.args.filter as { page: number }).page).toBe(2);
  });
});

describe("ExitConfirmDialog", () => {
  const requestExit = () => act(async () => native.listeners.get("app-exit-requested")!({ event: "app-exit-requested", payload: null }));
  beforeEach(() => {
    native.answers.set("plugin:store|get", () => null);
    native.answers.set("confirm_exit", () => null);
  });

  it("asks when storage holds unsaved sessions, and cancel quits nothing", async () => {
    native.answers.set("list_sessions", () => ({ sessions: [{ id: sid(1), is_important: false, note: null, colors: null }], total: 1, page: 1, page_size: 200 }));
    render(<Theme><ExitConfirmDialog /></Theme>);
    await requestExit();
    await screen.findByText("您的记录请求/响应数据将会丢失。");
    expect((called("list_sessions")[0]!.args.filter as { is_important: boolean }).is_important).toBe(false);
    fireEvent.click(screen.getByText("取消"));
    expect(called("confirm_exit")).toHaveLength(0);
  });

  it("quits at once when every stored session is noted or coloured", async () => {
    native.answers.set("list_sessions", () => ({ sessions: [{ id: sid(1), is_important: false, note: "keep", colors: null }], total: 1, page: 1, page_size: 200 }));
    render(<Theme><ExitConfirmDialog /></Theme>);
    await requestExit();
    await vi.waitFor(() => expect(called("confirm_exit")).toHaveLength(1));
    expect(screen.queryByText("确认退出")).toBeNull();
  });
});
