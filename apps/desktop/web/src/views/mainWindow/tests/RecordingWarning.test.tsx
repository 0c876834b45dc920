// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

// A bridge whose events the test sends and whose get_recording_status answers what it is told.
const bridge = vi.hoisted(() => ({
  listeners: new Map<string, Set<(event: { event: string; payload: unknown }) => void>>(),
  status: { ok: true, reason: null } as unknown,
  send(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  },
}));
vi.mock("../../../shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async (cmd: string) => {
    if (cmd === "get_recording_status") return bridge.status;
    throw `unexpected command ${cmd}`;
  },
  listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
    const set = bridge.listeners.get(event) ?? new Set();
    set.add(handler);
    bridge.listeners.set(event, set);
    return () => set.delete(handler);
  },
  emit: async () => {},
}));

import { RecordingWarning } from "../RecordingWarning";

beforeEach(() => {
  bridge.listeners.clear();
  bridge.status = { ok: true, reason: null };
});
afterEach(cleanup);

const show = () =>
  render(
    <Theme>
      <RecordingWarning />
    </Theme>,
  );

test("a recording failure shows a lasting warning with its reason, gone once recording works again", async () => {
  show();
  await waitFor(() => expect(bridge.listeners.get("recording-status")?.size).toBe(1));
  expect(screen.queryByTestId("recording-warning")).toBeNull();
  act(() => bridge.send("recording-status", { ok: false, reason: "database or disk is full" }));
  expect(screen.getByTestId("recording-warning").textContent).toContain("database or disk is full");
  // It stays: nothing but a good status takes it away.
  act(() => bridge.send("recording-status", { ok: false, reason: "No space left on device" }));
  expect(screen.getByTestId("recording-warning").textContent).toContain("No space left on device");
  act(() => bridge.send("recording-status", { ok: true, reason: null }));
  expect(screen.queryByTestId("recording-warning")).toBeNull();
});

test("a page opened after the failure reads it from the program", async () => {
  bridge.status = { ok: false, reason: "database or disk is full" };
  show();
  expect((await screen.findByTestId("recording-warning")).textContent).toContain("database or disk is full");
});

test("a session database that cannot be read is named in the warning", async () => {
  const reason =
    "The session database /home/u/.kestrow/db/kestrow.db cannot be read (Failed to initialize database pool: " +
    "file is not a database): no session is recorded and the proxy cannot start.";
  bridge.status = { ok: false, reason };
  show();
  const warning = await screen.findByTestId("recording-warning");
  expect(warning.textContent).toContain("/home/u/.kestrow/db/kestrow.db cannot be read");
  expect(warning.textContent).toContain("file is not a database");
});
