// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

vi.mock("../../../shell", () => import("../../../../tests/unit/fakeShell"));
const toasts = vi.hoisted(() => ({ shown: [] as string[] }));
vi.mock("sonner", () => ({
  toast: Object.assign(() => {}, {
    success: (text: string) => toasts.shown.push(`success: ${text}`),
    error: (text: string) => toasts.shown.push(`error: ${text}`),
    info: () => {},
  }),
}));

import { native } from "../../../../tests/unit/fakeShell";
import { initialSessionListState, useSessionStore } from "../../../stores/sessionStore";
import { RequestTableFilter } from "../RequestTableFilter";

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let finishClear: (error?: string) => void = () => {};

beforeEach(() => {
  native.reset();
  toasts.shown.length = 0;
  useSessionStore.setState(initialSessionListState());
  vi.spyOn(window, "confirm").mockReturnValue(true);
  vi.spyOn(console, "error").mockImplementation(() => {});
  native.answers.set(
    "clear_unsaved_sessions",
    () =>
      new Promise((resolve, reject) => {
        finishClear = (error) => (error ? reject(error) : resolve(null));
      }),
  );
  for (const cmd of ["get_connections", "get_domain_stats", "get_process_stats", "get_device_stats", "get_matched_rule_stats", "get_dns_source_stats"]) {
    native.answers.set(cmd, () => []);
  }
  native.answers.set("list_sessions", () => ({ items: [], total: 0 }));
  native.answers.set("get_session_stats", () => ({}));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const clickClear = () => {
  render(
    <Theme>
      <RequestTableFilter />
    </Theme>,
  );
  fireEvent.click(screen.getByTestId("filter-clear-sessions"));
};

test("the clear reports success only once the program has answered", async () => {
  clickClear();
  await waitFor(() => expect(native.calls.map((c) => c.cmd)).toContain("clear_unsaved_sessions"));
  expect(toasts.shown).toEqual([]);
  finishClear();
  await waitFor(() => expect(toasts.shown).toEqual(["success: 清理成功"]));
});

test("a clear the program refuses shows its error and no success", async () => {
  clickClear();
  await waitFor(() => expect(native.calls.map((c) => c.cmd)).toContain("clear_unsaved_sessions"));
  finishClear("database is locked");
  await waitFor(() => expect(toasts.shown).toEqual(["error: 清理失败：database is locked"]));
});
