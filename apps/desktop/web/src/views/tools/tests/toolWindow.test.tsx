// @vitest-environment jsdom
import "../../rules/tests/jsdomStubs";
import { Theme } from "@radix-ui/themes";
import { act, cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Shell events as a tiny in-process bus; windows are fakes that are never really created.
const bus = vi.hoisted(() => ({
  handlers: new Map<string, Set<(e: { event: string; payload: unknown }) => void>>(),
  sent: [] as { target: string; event: string; payload: unknown }[],
}));
vi.mock("../../../shell", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  isDesktopShell: true,
  currentLabel: () => "tool-workbench-diff-text",
  platform: () => "macos",
  listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    if (!bus.handlers.has(event)) bus.handlers.set(event, new Set());
    bus.handlers.get(event)!.add(handler);
    return () => bus.handlers.get(event)!.delete(handler);
  },
  emit: async (event: string, payload: unknown) => void bus.sent.push({ target: "*", event, payload }),
  emitTo: async (target: string, event: string, payload: unknown) => void bus.sent.push({ target, event, payload }),
  getWindowByLabel: () => undefined,
  createWindow: async (label: string) => ({ label, show: async () => {}, setFocus: async () => {} }),
}));

// The toast host follows the system's colour scheme.
window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;

const { ToolWorkbenchWindow } = await import("../ToolWorkbenchWindow");
const { openToolWorkbench, openToolWorkbenchWindow, useToolWorkbenchDialog } = await import("../openToolWorkbench");

const fire = (event: string, payload: unknown) => {
  for (const handler of [...(bus.handlers.get(event) ?? [])]) handler({ event, payload });
};

beforeEach(() => {
  bus.handlers.clear();
  bus.sent.length = 0;
});
afterEach(cleanup);

const showWindow = (toolId: string) =>
  render(
    <Theme>
      <MemoryRouter initialEntries={[`/tools/${toolId}`]}>
        <Routes>
          <Route path="/tools/:toolId" element={<ToolWorkbenchWindow />} />
        </Routes>
      </MemoryRouter>
    </Theme>,
  );

describe("the tool window", () => {
  it("says it is ready to every window and to main, and takes only its own tool's payload", async () => {
    showWindow("json-preview");
    expect(bus.sent).toEqual([
      { target: "*", event: "tool-workbench-ready", payload: { label: "tool-workbench-diff-text", toolId: "json-preview" } },
      { target: "main", event: "tool-workbench-ready", payload: { label: "tool-workbench-diff-text", toolId: "json-preview" } },
    ]);
    act(() => fire("tool-workbench-initial", { toolId: "qr-code", payload: { json: "[1]" } }));
    expect(screen.getByTestId("json-preview-result").textContent).toBe("");
    act(() => fire("tool-workbench-initial", JSON.stringify({ toolId: "json-preview", payload: { json: "[1]" } })));
    await vi.waitFor(() => expect(screen.getByTestId("json-preview-result").textContent).toContain("1"));
  });

  it("stops listening when the page goes away", () => {
    const { unmount } = showWindow("qr-code");
    expect(bus.handlers.get("tool-workbench-initial")?.size).toBe(1);
    unmount();
    expect(bus.handlers.get("tool-workbench-initial")?.size).toBe(0);
  });
});

describe("moving a tool into its window", () => {
  it("accepts only the ready event of that window and tool, sends the state and closes the dialog", async () => {
    openToolWorkbench("qr-code", { url: "http://a.test/" });
    const opened = openToolWorkbenchWindow("qr-code", { url: "http://b.test/" });
    await vi.waitFor(() => expect(bus.handlers.get("tool-workbench-ready")?.size).toBe(1));
    fire("tool-workbench-ready", { label: "tool-workbench-qr-code", toolId: "diff-text" });
    fire("tool-workbench-ready", { label: "tool-workbench-other", toolId: "qr-code" });
    expect(bus.sent).toEqual([]);
    fire("tool-workbench-ready", { label: "tool-workbench-qr-code", toolId: "qr-code" });
    await expect(opened).resolves.toMatchObject({ ready: true });
    expect(bus.sent).toEqual([
      { target: "tool-workbench-qr-code", event: "tool-workbench-initial", payload: JSON.stringify({ toolId: "qr-code", payload: { url: "http://b.test/" } }) },
    ]);
    expect(useToolWorkbenchDialog.getState().open).toBe(false);
  });
});
