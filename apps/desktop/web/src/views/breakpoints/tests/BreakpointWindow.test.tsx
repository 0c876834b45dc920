// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The shell stand-in also hands out channels, so the test can play the native breakpoint stream.
const channels = vi.hoisted(() => ({
  open: [] as { onmessage: (message: unknown) => void }[],
  listeners: new Map<string, (event: { event: string; payload: unknown }) => void>(),
  emitted: [] as unknown[][],
}));
vi.mock("../../../shell", async () => ({
  ...(await import("../../../../tests/unit/fakeShell")),
  createChannel: (onmessage: (message: unknown) => void) => {
    const channel = { onmessage, ongap: () => {}, toJSON: () => "__CHANNEL__" };
    channels.open.push(channel);
    return channel;
  },
  listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
    channels.listeners.set(event, handler);
    return () => channels.listeners.delete(event);
  },
  emitTo: async (...args: unknown[]) => {
    channels.emitted.push(args);
  },
}));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }) }));
// An editor that can be typed into: a text area over the same props.
vi.mock("../../bodyViewers/editor/CodeMirrorEditor", () => ({
  default: (props: { code: string; readOnly: boolean; onChange?(text: string): void }) => (
    <textarea data-testid="editor" value={props.code} readOnly={props.readOnly} onChange={(event) => props.onChange?.(event.target.value)} />
  ),
}));
vi.mock("../../bodyViewers/hex/hexViewer", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bodyViewers/hex/hexViewer")>()),
  createHexViewer: (await import("../../../../tests/unit/bodyViewerStandIns")).hexViewerStandIn,
}));

import type { BreakpointEvent } from "../../../bindings";
import { native } from "../../../../tests/unit/fakeShell";
import { BreakpointDialogHost } from "../BreakpointDialogHost";
import { BreakpointWindow } from "../BreakpointWindow";
import { useBreakpointStore } from "../breakpointStore";
import { useBreakpointEvents } from "../useBreakpointEvents";
import { hit, requestSnapshot, responseSnapshot } from "./hits";

function MainWindow() {
  useBreakpointEvents();
  return <BreakpointDialogHost />;
}

/** The breakpoint window of its own, with the subscription every window keeps. */
function DetachedWindow() {
  useBreakpointEvents();
  return <BreakpointWindow />;
}

async function openMainWindow() {
  render(
    <Theme>
      <MainWindow />
    </Theme>,
  );
  await waitFor(() => expect(channels.open).toHaveLength(1));
}

const send = (event: BreakpointEvent) => act(() => channels.open[0]!.onmessage(event));
const resolved = (hitId: string, timeout: boolean): BreakpointEvent => ({
  type: "Resolved",
  data: { hit_id: hitId, stage: "request", action: "continue", timeout, timestamp_ms: 0 },
});
const cards = () => screen.queryAllByTestId("bp-hit").map((card) => card.getAttribute("data-hit-id"));
const decisions = () => native.calls.filter((call) => call.cmd === "resolve_breakpoint").map((call) => call.args.decision);

// The window's view is a lazily loaded chunk: its first load in jsdom takes a while.
const LOAD = { timeout: 15000 };
const findDetail = () => screen.findByTestId("bp-detail", {}, LOAD);

beforeEach(() => {
  // Radix measures its scroll areas.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  native.reset();
  channels.open.length = 0;
  channels.listeners.clear();
  channels.emitted.length = 0;
  useBreakpointStore.getState().clear();
  native.answers.set("subscribe_breakpoint_events", () => null);
  native.answers.set("get_pending_breakpoint_hits", () => []);
  native.answers.set("resolve_breakpoint", () => null);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(cleanup);

describe("the waiting hits", () => {
  it("opens on the first hit, lists several in order, and drops those that time out or whose client left", async () => {
    await openMainWindow();
    expect(screen.queryByTestId("breakpoint-window")).toBeNull();

    send({ type: "Hit", data: hit({ hit_id: "first", timestamp_ms: Date.now() }) });
    const window = await screen.findByTestId("breakpoint-window");
    await within(window).findByTestId("bp-detail", {}, LOAD);
    send({ type: "Hit", data: hit({ hit_id: "second", session_id: "s2", timestamp_ms: Date.now() + 1, request: requestSnapshot({ url: "http://origin.test/second" }) }) });
    send({ type: "Hit", data: hit({ hit_id: "urgent", session_id: "s3", priority: 9, timestamp_ms: Date.now() + 2, stage: "response", request: null, response: responseSnapshot() }) });
    expect(cards()).toEqual(["urgent", "first", "second"]);
    expect(screen.getByTestId("bp-count").textContent).toBe("待处理断点, 共 3 条");
    expect(screen.getByTestId("bp-detail").getAttribute("data-hit-id")).toBe("first");
    const urgent = screen.getAllByTestId("bp-hit")[0]!;
    expect(within(urgent).getByText("响应断点")).toBeTruthy();
    expect(within(urgent).getByText("Status 200")).toBeTruthy();
    expect(within(screen.getAllByTestId("bp-hit")[1]!).getByText("Method POST")).toBeTruthy();
    expect(within(urgent).getByText("timeout 30s")).toBeTruthy();

    // A skipped stop never enters the list.
    send({ type: "Skipped", data: { session_id: "s4", rule_id: "rule-1", action_id: null, stage: "request", reason: "skipped_overflow", timestamp_ms: 0 } });
    expect(cards()).toHaveLength(3);

    // The selected hit times out: the next one is shown.
    send(resolved("first", true));
    expect(cards()).toEqual(["urgent", "second"]);
    expect(screen.getByTestId("bp-count").textContent).toBe("待处理断点, 共 2 条");
    expect(screen.getByTestId("bp-detail").getAttribute("data-hit-id")).toBe("urgent");

    // The others' clients leave: their waits end without a decision from this window.
    send(resolved("urgent", false));
    send(resolved("second", false));
    expect(cards()).toEqual([]);
    expect(screen.getByText("暂无断点")).toBeTruthy();
    expect(decisions()).toEqual([]);
  });

  it("shows a hit with no time left at zero and keeps it until it is resolved", async () => {
    await openMainWindow();
    send({ type: "Hit", data: hit({ timeout_sec: 0, timestamp_ms: Date.now() - 5_000 }) });
    const card = await screen.findByTestId("bp-hit", {}, LOAD);
    expect(within(card).getByTestId("bp-remaining").textContent).toBe("0s");
    expect(within(card).getByTestId("bp-progress").style.width).toBe("0%");
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(cards()).toEqual(["h1"]);
  });

  it("lists the hits that were waiting before the page subscribed", async () => {
    native.answers.set("get_pending_breakpoint_hits", () => [hit({ hit_id: "b", timestamp_ms: 2 }), hit({ hit_id: "a", timestamp_ms: 1 })]);
    await openMainWindow();
    await screen.findByTestId("breakpoint-window");
    await waitFor(() => expect(cards()).toEqual(["a", "b"]), LOAD);
    // Read once the subscription stands: a hit raised in between is in the list or in the events.
    const order = native.calls.map((call) => call.cmd).filter((cmd) => /breakpoint/.test(cmd));
    expect(order.indexOf("subscribe_breakpoint_events")).toBeLessThan(order.indexOf("get_pending_breakpoint_hits"));
  });
});

describe("deciding", () => {
  const editors = () => screen.getAllByTestId("editor") as HTMLTextAreaElement[];

  it("sends the edited URL, headers and body with the patch", async () => {
    await openMainWindow();
    send({ type: "Hit", data: hit({ timestamp_ms: Date.now() }) });
    await findDetail();
    const [headers, body] = await waitFor(() => {
      expect(editors()).toHaveLength(2);
      return editors();
    }, LOAD);
    expect(headers!.value).toBe("Host: origin.test\nContent-Type: application/json");
    expect(body!.value).toBe('{"a":1}');

    fireEvent.change(screen.getByPlaceholderText("URL"), { target: { value: "http://origin.test/edited" } });
    fireEvent.change(headers!, { target: { value: `${headers!.value}\nX-Edited: yes\nno colon` } });
    fireEvent.change(body!, { target: { value: "edited body" } });
    fireEvent.click(screen.getByTestId("bp-submit"));
    await waitFor(() => expect(decisions()).toHaveLength(1));
    expect(decisions()[0]).toEqual({
      hit_id: "h1",
      action: "continue_with_patch",
      patch: {
        method: "POST",
        url: "http://origin.test/edited",
        headers: [
          { name: "Host", value: "origin.test" },
          { name: "Content-Type", value: "application/json" },
          { name: "X-Edited", value: "yes" },
        ],
        body: "edited body",
      },
    });
    // The hit waits for its "Resolved" event; a decision does not remove it here.
    expect(cards()).toEqual(["h1"]);
  });

  it.each([
    { choice: "bp-continue", action: "continue" },
    { choice: "bp-abort", action: "abort" },
  ])("sends $action without a patch from the menu", async ({ choice, action }) => {
    await openMainWindow();
    send({ type: "Hit", data: hit({ timestamp_ms: Date.now() }) });
    await findDetail();
    fireEvent.change(screen.getByPlaceholderText("URL"), { target: { value: "http://ignored.test/" } });
    fireEvent.keyDown(screen.getByTestId("bp-more"), { key: "Enter" });
    fireEvent.click(await screen.findByTestId(choice));
    await waitFor(() => expect(decisions()).toEqual([{ hit_id: "h1", action, patch: null }]));
  });

  it("edits a response's status line", async () => {
    await openMainWindow();
    send({ type: "Hit", data: hit({ stage: "response", request: null, response: responseSnapshot(), timestamp_ms: Date.now() }) });
    await findDetail();
    expect(screen.getByText("响应行（可编辑）")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Status Code"), { target: { value: "503" } });
    fireEvent.change(screen.getByPlaceholderText("Status Message"), { target: { value: "Later" } });
    fireEvent.click(screen.getByTestId("bp-submit"));
    await waitFor(() => expect(decisions()).toHaveLength(1));
    expect(decisions()[0]).toMatchObject({ action: "continue_with_patch", patch: { status_code: 503, status_message: "Later", body: "hello" } });
  });

  it("fetches a body the snapshot lacks and shows it as text", async () => {
    native.answers.set("get_session_body", () => Array.from(new TextEncoder().encode("stored body")));
    await openMainWindow();
    send({ type: "Hit", data: hit({ timestamp_ms: Date.now(), request: requestSnapshot({ body_kind: "unknown", body_text: null, content_type: "application/x-custom" }) }) });
    await waitFor(() => expect(editors().at(-1)!.value).toBe("stored body"), LOAD);
    expect(native.calls.find((call) => call.cmd === "get_session_body")!.args).toEqual({ sessionId: "s1", bodyType: "Request" });
  });

  it("shows a binary body for viewing only", async () => {
    await openMainWindow();
    send({ type: "Hit", data: hit({ timestamp_ms: Date.now(), request: requestSnapshot({ body_kind: "binary", body_text: null, body_base64: "AAEC", content_type: "application/octet-stream" }) }) });
    expect(await screen.findByText("当前为二进制内容，暂不支持编辑，仅支持查看。", {}, LOAD)).toBeTruthy();
    fireEvent.click(screen.getByTestId("bp-submit"));
    await waitFor(() => expect(decisions()).toHaveLength(1));
    expect(decisions()[0]).toMatchObject({ patch: { method: "POST", url: "http://origin.test/items" } });
    expect((decisions()[0] as { patch: object }).patch).not.toHaveProperty("body");
  });
});

describe("the window opened at a session", () => {
  it("says it is ready and selects the named session's hit, also one that arrives later", async () => {
    native.answers.set("get_pending_breakpoint_hits", () => [hit({ hit_id: "a", session_id: "s1", timestamp_ms: 1 })]);
    render(
      <Theme>
        <DetachedWindow />
      </Theme>,
    );
    await waitFor(() => expect(channels.emitted).toEqual([["main", "breakpoints-ready", { label: "breakpoints" }]]));
    await waitFor(() => expect(cards()).toEqual(["a"]), LOAD);
    act(() => channels.listeners.get("breakpoints-initial")!({ event: "breakpoints-initial", payload: JSON.stringify({ sessionId: " s2 " }) }));
    expect(screen.getByTestId("bp-detail").getAttribute("data-hit-id")).toBe("a");
    act(() => useBreakpointStore.getState().addHit(hit({ hit_id: "b", session_id: "s2", timestamp_ms: 2 })));
    await waitFor(() => expect(screen.getByTestId("bp-detail").getAttribute("data-hit-id")).toBe("b"));
    act(() => channels.listeners.get("breakpoints-initial")!({ event: "breakpoints-initial", payload: "s1" }));
    await waitFor(() => expect(screen.getByTestId("bp-detail").getAttribute("data-hit-id")).toBe("a"));
  });
});
