// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", () => import("../../../../tests/unit/fakeShell"));
const toasts = vi.hoisted(() => ({ success: [] as string[], error: [] as string[] }));
vi.mock("sonner", () => ({
  toast: Object.assign(() => {}, { success: (text: string) => toasts.success.push(text), error: (text: string) => toasts.error.push(text), info: () => {} }),
}));
vi.mock("../../bodyViewers/editor/CodeMirrorEditor", async () => ({ default: (await import("../../../../tests/unit/bodyViewerStandIns")).CodeEditorStandIn }));
vi.mock("../../bodyViewers/hex/hexViewer", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bodyViewers/hex/hexViewer")>()),
  createHexViewer: (await import("../../../../tests/unit/bodyViewerStandIns")).hexViewerStandIn,
}));

import { native } from "../../../../tests/unit/fakeShell";
import type { SessionItem } from "../../../stores/sessions/items";
import { DetailPanelView } from "../DetailPanel";
import { useDetailTabs } from "../detailTabs";

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const item = (id: string, response: Record<string, unknown>): SessionItem =>
  ({
    id,
    method: "GET",
    url: "http://shop.test/api",
    request: { method: "GET", url: "http://shop.test/api", headers: {} },
    response: { statusCode: 200, headers: { "Content-Type": "application/json" }, setCookies: [], ...response },
  }) as unknown as SessionItem;

const show = (session: SessionItem) => render(<Theme>{<DetailPanelView selectedRequest={session} />}</Theme>);
const writes: string[] = [];

beforeEach(() => {
  native.reset();
  toasts.success.length = toasts.error.length = 0;
  writes.length = 0;
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void writes.push(text) } });
  localStorage.clear();
  useDetailTabs.setState({ request: "body", response: "body" });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

const response = () => screen.getByTestId("detail-response");

describe("the Body tab", () => {
  it("infers the viewer from Content-Type and starts again from it for another session", async () => {
    const { rerender } = show(item("a", { body: '{"b":1,"a":2}' }));
    expect(response().querySelector("[data-view-type]")!.getAttribute("data-view-type")).toBe("json");
    expect([...response().querySelectorAll("[data-testid^=view-type-]")].map((e) => e.textContent)).toEqual(["JSON", "Text", "Hex"]);
    fireEvent.click(screen.getAllByTestId("view-type-hex")[1]);
    expect(response().querySelector("[data-view-type]")!.getAttribute("data-view-type")).toBe("hex");
    rerender(<Theme>{<DetailPanelView selectedRequest={item("b", { body: "{}" })} />}</Theme>);
    expect(response().querySelector("[data-view-type]")!.getAttribute("data-view-type")).toBe("json");
  });

  it("copies the body, the indented JSON and the sorted JSON", async () => {
    show(item("a", { body: '{"b":1,"a":2}' }));
    fireEvent.click(screen.getAllByTestId("body-copy")[1]);
    await waitFor(() => expect(writes).toEqual(['{"b":1,"a":2}']));
    fireEvent.click(screen.getAllByTestId("body-copy-json")[0]);
    await waitFor(() => expect(writes[1]).toBe('{\n  "b": 1,\n  "a": 2\n}'));
    fireEvent.click(screen.getAllByTestId("body-sort-json")[0]);
    await waitFor(() => expect(writes[2]).toBe('{\n  "a": 2,\n  "b": 1\n}'));
    expect(toasts.success).toEqual(["响应正文已复制", "JSON 已复制", "JSON 已排序并复制"]);
  });

  it("loads a stored body for the copy, and refuses what is not JSON", async () => {
    native.answers.set("get_session_body", () => Array.from(new TextEncoder().encode("not json")));
    show(item("a", { bodyPath: "bodies/a", bodySize: 8 }));
    await waitFor(() => expect(screen.getByTestId("code").textContent).toBe("not json"));
    fireEvent.click(screen.getAllByTestId("body-copy-json")[0]);
    await waitFor(() => expect(toasts.error).toEqual(["内容不是有效 JSON"]));
    expect(writes).toEqual([]);
  });

  it("copies a stored body the record does not name a file for, once it is shown", async () => {
    native.answers.set("get_session_body", () => Array.from(new TextEncoder().encode('{"b":1,"a":2}')));
    show(item("a", { bodyType: "inline", bodySize: 13 }));
    await waitFor(() => expect(screen.getByTestId("code").textContent).toContain('"b": 1'));
    for (const id of ["body-copy", "body-copy-json", "body-sort-json"]) {
      expect((screen.getAllByTestId(id).at(-1) as HTMLButtonElement).disabled).toBe(false);
    }
    fireEvent.click(screen.getAllByTestId("body-sort-json").at(-1)!);
    await waitFor(() => expect(writes).toEqual(['{\n  "a": 2,\n  "b": 1\n}']));
  });

  it("disables the bar of a body that was never captured", () => {
    show(item("a", {}));
    expect((screen.getAllByTestId("body-copy")[1] as HTMLButtonElement).disabled).toBe(true);
  });
});
