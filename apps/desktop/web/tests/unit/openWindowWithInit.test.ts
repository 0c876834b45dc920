import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Shell events as a tiny in-process bus.
const bus = vi.hoisted(() => ({
  handlers: new Map<string, Set<(e: { event: string; payload: unknown }) => void>>(),
  sent: [] as { target: string; event: string; payload: unknown }[],
}));
vi.mock("../../src/shell", () => ({
  listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    if (!bus.handlers.has(event)) bus.handlers.set(event, new Set());
    bus.handlers.get(event)!.add(handler);
    return () => bus.handlers.get(event)!.delete(handler);
  },
  emitTo: (target: string, event: string, payload: unknown) => bus.sent.push({ target, event, payload }),
}));

import { openWindowWithInit } from "../../src/windows/windowHelpers";
import type { ShellWindow } from "../../src/shell/windows";

const fire = (event: string, payload: unknown) => {
  for (const handler of [...(bus.handlers.get(event) ?? [])]) handler({ event, payload });
};

function fakeWindow(label: string) {
  return { label, show: vi.fn(async () => {}), setFocus: vi.fn(async () => {}) } as unknown as ShellWindow;
}

describe("openWindowWithInit", () => {
  beforeEach(() => {
    bus.handlers.clear();
    bus.sent.length = 0;
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("sends the payload once the new window says ready", async () => {
    const window = fakeWindow("breakpoints");
    const opened = openWindowWithInit({
      createWindow: async () => ({ window, wasExisting: false }),
      readyEvent: "breakpoints-ready",
      initialEvent: "breakpoints-initial",
      payload: '{"sessionId":"s1"}',
    });
    await vi.advanceTimersByTimeAsync(10);
    fire("breakpoints-ready", { label: "breakpoints" });
    await expect(opened).resolves.toMatchObject({ ready: true, wasExisting: false });
    expect(bus.sent).toEqual([{ target: "breakpoints", event: "breakpoints-initial", payload: '{"sessionId":"s1"}' }]);
  });

  it("keeps a ready event that arrives while the window is being created", async () => {
    const window = fakeWindow("send-request");
    const result = await openWindowWithInit({
      createWindow: async () => {
        fire("send-request-ready", {});
        return { window, wasExisting: false };
      },
      readyEvent: "send-request-ready",
      initialEvent: "send-request-initial",
      payload: "{}",
    });
    expect(result.ready).toBe(true);
    expect(bus.sent).toHaveLength(1);
  });

  it("sends at once to a window that already exists and brings it to the front", async () => {
    const window = fakeWindow("breakpoints");
    const result = await openWindowWithInit({
      createWindow: async () => ({ window, wasExisting: true }),
      readyEvent: "breakpoints-ready",
      initialEvent: "breakpoints-initial",
      payload: "{}",
    });
    expect(result.ready).toBe(true);
    expect(bus.sent).toHaveLength(1);
    expect(window.setFocus).toHaveBeenCalled();
  });

  it("sends anyway after the time limit and says not ready", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const window = fakeWindow("tool-workbench-json-preview");
    const opened = openWindowWithInit({
      createWindow: async () => ({ window, wasExisting: false }),
      readyEvent: "tool-workbench-ready",
      initialEvent: "tool-workbench-initial",
      payload: '{"toolId":"json-preview"}',
      matchReady: (event, w) => (event.payload as { label?: string }).label === w.label,
    });
    await vi.advanceTimersByTimeAsync(10);
    fire("tool-workbench-ready", { label: "tool-workbench-diff-text", toolId: "diff-text" });
    await vi.advanceTimersByTimeAsync(6000);
    await expect(opened).resolves.toMatchObject({ ready: false });
    expect(warn).toHaveBeenCalledWith("tool-workbench-ready timeout, sending initial data anyway");
    expect(bus.sent).toEqual([
      { target: "tool-workbench-json-preview", event: "tool-workbench-initial", payload: '{"toolId":"json-preview"}' },
    ]);
    warn.mockRestore();
  });

  it("sends nothing without a payload", async () => {
    const window = fakeWindow("breakpoints");
    await openWindowWithInit({
      createWindow: async () => ({ window, wasExisting: true }),
      readyEvent: "breakpoints-ready",
      initialEvent: "breakpoints-initial",
    });
    expect(bus.sent).toEqual([]);
  });
});
