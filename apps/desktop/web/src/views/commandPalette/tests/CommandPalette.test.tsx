// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../shell", async () => ({ ...(await import("../../../../tests/unit/fakeShell")), ask: async () => true }));
const prefs = vi.hoisted(() => ({ handle: undefined as ReturnType<typeof import("../../../../tests/unit/memoryStore").memoryStore> | undefined }));
vi.mock("../../../stores/preferenceStore", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../stores/preferenceStore")>()),
  getPreferenceStore: async () => prefs.handle?.store ?? null,
}));

import { native } from "../../../../tests/unit/fakeShell";
import { memoryStore } from "../../../../tests/unit/memoryStore";
import { stubResizeObserver } from "../../../../tests/unit/resizeObserverStub";
import { PreferencesProvider } from "../../../preferences/PreferencesProvider";
import { initialProxyFields, useProxyStore } from "../../../stores/proxyStore";
import { useComposerStore } from "../../composer/composerStore";
import { useLayoutStore } from "../../mainWindow/layoutStore";
import { CommandPaletteHost } from "../CommandPaletteHost";
import { openCommandPalette, useCommandPaletteStore } from "../paletteStore";

function renderPalette() {
  render(
    <Theme>
      <CommandPaletteHost />
    </Theme>,
  );
  act(() => openCommandPalette());
}

const rowIds = () => screen.queryAllByTestId("command-palette-row").map((row) => row.dataset.commandId);

describe("the command palette", () => {
  beforeEach(() => {
    stubResizeObserver();
    prefs.handle = undefined;
    native.reset();
    useComposerStore.setState({ open: false, initialData: undefined });
    useCommandPaletteStore.setState({ open: false });
  });
  afterEach(cleanup);

  it("opens through its store action, runs a command typed by name, and closes empty", async () => {
    const sidebar = useLayoutStore.getState().leftSidebarVisible;
    renderPalette();
    const input = await screen.findByTestId("command-palette-input");
    expect(rowIds()).toHaveLength(27);
    fireEvent.change(input, { target: { value: "hide sidebar" } });
    await waitFor(() => expect(rowIds()[0]).toBe("toggle-sidebar"));
    fireEvent.keyDown(input, { key: "Enter" });
    expect(useCommandPaletteStore.getState().open).toBe(false);
    expect(useLayoutStore.getState().leftSidebarVisible).toBe(!sidebar);
    act(() => openCommandPalette());
    expect(((await screen.findByTestId("command-palette-input")) as HTMLInputElement).value).toBe("");
  });

  it("recommends the request commands for a pasted cURL line and opens it in the composer", async () => {
    renderPalette();
    const input = await screen.findByTestId("command-palette-input");
    fireEvent.change(input, { target: { value: `curl -X PUT 'https://api.test/x' -H 'X-Key: k' --data-raw 'payload'` } });
    await waitFor(() => expect(rowIds().sort()).toEqual(["send-request", "tool-code-snippet"]));
    expect(screen.getByText("Recommended").closest("button")!.dataset.active).toBe("true");
    fireEvent.click(screen.getByText("All"));
    await waitFor(() => expect(rowIds().length).toBeGreaterThan(2));
    fireEvent.click(screen.getAllByTestId("command-palette-row").find((row) => row.dataset.commandId === "send-request")!);
    const { open, initialData } = useComposerStore.getState();
    expect(open).toBe(true);
    expect(initialData).toMatchObject({ method: "put", url: "https://api.test/x", headers: { "X-Key": "k" }, body: "payload" });
  });

  it("wraps the keyboard selection and shows the empty text", async () => {
    renderPalette();
    const input = await screen.findByTestId("command-palette-input");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    // The last ranked command is the last connect preset, shown inside the connect group.
    const selected = screen.getAllByTestId("command-palette-row").filter((row) => row.getAttribute("aria-selected") === "true");
    expect(selected.map((row) => row.dataset.commandId)).toEqual(["connect-app-anything"]);
    fireEvent.change(input, { target: { value: "qqqqzzzz" } });
    await screen.findByText("No matching commands");
  });

  it("labels the theme switch by the theme the window shows and stores the choice as the settings window does", async () => {
    prefs.handle = memoryStore({ "appearance.theme": "dark" });
    render(
      <PreferencesProvider>
        <CommandPaletteHost />
      </PreferencesProvider>,
    );
    await waitFor(() => expect(document.querySelector(".radix-themes")?.className).toContain("dark"));
    act(() => openCommandPalette());
    const row = () => screen.getAllByTestId("command-palette-row").find((r) => r.dataset.commandId === "theme-toggle-explicit")!;
    await waitFor(() => expect(row().textContent).toContain("Switch To Light Theme"));
    fireEvent.click(row());
    await waitFor(() => expect(prefs.handle!.data.get("appearance.theme")).toBe("light"));
    act(() => openCommandPalette());
    await waitFor(() => expect(row().textContent).toContain("Switch To Dark Theme"));
  });

  it("runs a connect preset from its command and shows the preset's guide", async () => {
    useProxyStore.setState({ ...initialProxyFields(), isProxyRunning: true, proxyPort: 8800 });
    native.answers.set("show_manual_config", () => ({ success: true, message: "HTTP 代理 127.0.0.1:8800", metadata: null, copyable: true }));
    renderPalette();
    await screen.findByTestId("command-palette-input");
    fireEvent.click(screen.getAllByTestId("command-palette-row").find((r) => r.dataset.commandId === "connect-app-anything")!);
    await waitFor(() => expect(native.calls.map((c) => c.cmd)).toContain("show_manual_config"));
    await screen.findByTestId("connect-doc-dialog");
  });

  it("keeps the lines of a pasted raw request and opens it in the composer with its Host, headers and body", async () => {
    renderPalette();
    const input = await screen.findByTestId("command-palette-input");
    const raw = "POST /r?x=1 HTTP/1.1\r\nHost: api.test\r\nContent-Type: application/json\r\nX-Key: k\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    fireEvent.paste(input, { clipboardData: { getData: (kind: string) => (kind === "text/plain" ? raw : "") } });
    const area = (await screen.findByTestId("command-palette-input")) as HTMLTextAreaElement;
    await waitFor(() => expect(screen.getByTestId("command-palette-input").dataset.intent).toBe("http-raw"));
    expect(screen.getByTestId("command-palette-input").tagName).toBe("TEXTAREA");
    expect((screen.getByTestId("command-palette-input") as HTMLTextAreaElement).value).toBe(raw.replaceAll("\r\n", "\n"));
    expect(area).toBeTruthy();
    fireEvent.click(screen.getAllByTestId("command-palette-row").find((row) => row.dataset.commandId === "send-request")!);
    const { open, initialData } = useComposerStore.getState();
    expect(open).toBe(true);
    expect(initialData).toMatchObject({ method: "POST", url: "https://api.test/r?x=1", headers: { Host: "api.test", "X-Key": "k", "Content-Type": "application/json" }, body: '{"a":1}' });
  });
});
