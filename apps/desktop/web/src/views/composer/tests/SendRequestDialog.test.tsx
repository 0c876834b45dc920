// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async () => ({ ...(await import("../../../../tests/unit/fakeShell")), writeClipboardText: async () => {} }));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }), Toaster: () => null }));
vi.mock("../../bodyViewers/editor/CodeMirrorEditor", () => ({ default: (props: { code: string }) => <pre>{props.code}</pre> }));

import { stubResizeObserver } from "../../../../tests/unit/resizeObserverStub";
import { native } from "../../../../tests/unit/fakeShell";
import { useComposerStore } from "../composerStore";
import { SendRequestDialogHost } from "../SendRequestDialog";

function openComposer() {
  render(
    <Theme>
      <SendRequestDialogHost />
    </Theme>,
  );
  act(() => useComposerStore.getState().openComposer({ method: "GET", url: "http://origin.test/?a=1", headers: { "X-A": "1" }, body: "" }));
}

describe("the composer dialog", () => {
  beforeEach(() => {
    stubResizeObserver();
    native.reset();
  });
  afterEach(() => {
    act(() => useComposerStore.getState().closeComposer());
    cleanup();
  });

  it("ends only the cell editing on Escape in a parameter cell, and closes on Escape elsewhere", () => {
    openComposer();
    fireEvent.click(screen.getAllByTestId("kv-value")[0]!);
    const editor = screen.getByTestId("composer-params").querySelector("textarea")!;
    expect(editor).toBeTruthy();
    fireEvent.keyDown(editor, { key: "Escape" });
    expect(screen.queryByTestId("composer-dialog")).not.toBeNull();
    expect(screen.getByTestId("composer-params").querySelector("textarea")).toBeNull();
    fireEvent.keyDown(screen.getByTestId("composer-url"), { key: "Escape" });
    expect(screen.queryByTestId("composer-dialog")).toBeNull();
  });
});
