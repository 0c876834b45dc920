// @vitest-environment jsdom
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({
  listeners: new Map<string, (event: { event: string; payload: unknown }) => void>(),
  channels: [] as { onmessage: (message: unknown) => void }[],
}));
const toasts = vi.hoisted(() => [] as { kind: string; text: string }[]);
vi.mock("../../../shell", async () => ({
  ...(await import("../../../../tests/unit/fakeShell")),
  listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
    shell.listeners.set(event, handler);
    return () => shell.listeners.delete(event);
  },
  createChannel: (onmessage: (message: unknown) => void) => {
    const channel = { onmessage, ongap: () => {}, toJSON: () => "__CHANNEL__:1" };
    shell.channels.push(channel);
    return channel;
  },
  openUrl: async () => {},
}));
vi.mock("sonner", () => {
  const toast = (text: string) => toasts.push({ kind: "plain", text });
  for (const kind of ["success", "error", "info", "warning"]) {
    (toast as unknown as Record<string, unknown>)[kind] = (text: string) => toasts.push({ kind, text });
  }
  return { toast };
});

import { native } from "../../../../tests/unit/fakeShell";
import { buildDefaultShortcuts } from "../../../helpers/shortcuts";
import { initialProxyFields, useProxyStore } from "../../../stores/proxyStore";
import { useToolbarDialogs } from "../../../stores/toolbarDialogs";
import { useCommandPaletteStore } from "../../commandPalette/paletteStore";
import { useComposerStore } from "../../composer/composerStore";
import { useImportStore } from "../../requestImport/importStore";
import { OPEN_RULES_CONFIG_EVENT } from "../../rules/components/RulesDialog";
import { useToolbarEffects } from "../useToolbarEffects";

const toggleProxy = vi.fn(async () => {});

function Harness() {
  useToolbarEffects(buildDefaultShortcuts(), toggleProxy);
  return null;
}

/** Which dialog each shortcut opens, read from that dialog's own store. */
const OPENED = {
  palette: () => useCommandPaletteStore.getState().open,
  import: () => useImportStore.getState().open,
  composer: () => useComposerStore.getState().open,
  rootCa: () => useToolbarDialogs.getState().rootCaOpen,
};
const noDialogOpen = () => Object.values(OPENED).every((opened) => !opened());

function closeDialogs() {
  useToolbarDialogs.setState({ rootCaOpen: false });
  useCommandPaletteStore.setState({ open: false });
  useImportStore.setState({ open: false });
  useComposerStore.setState({ open: false });
}

beforeEach(() => {
  native.reset();
  shell.listeners.clear();
  shell.channels.length = 0;
  toasts.length = 0;
  toggleProxy.mockClear();
  useProxyStore.setState(initialProxyFields());
  closeDialogs();
  native.answers.set("get_config", () => ({ host: "127.0.0.1", port: 8800, enabled: true }));
  native.answers.set("get_proxy_running", () => true);
  native.answers.set("get_proxy_paused", () => false);
  native.answers.set("get_system_proxy_status", () => ({ enabled: false, host: null, port: null, proxy_address: null, is_self_proxy: false }));
  native.answers.set("subscribe_system_proxy_events", () => null);
  native.answers.set("refresh_tray_menu_command", () => null);
});
afterEach(() => cleanup());

const emit = (event: string, payload: unknown) => shell.listeners.get(event)?.({ event, payload });

describe("the toolbar's listeners", () => {
  it.each([
    [{ key: "k", ctrlKey: true }, "palette"],
    [{ key: "k", metaKey: true }, "palette"],
    [{ key: "o", ctrlKey: true }, "import"],
    [{ key: "i", ctrlKey: true }, "composer"],
  ] as const)("the press %j opens %s and keeps the browser from acting on it", (press, flag) => {
    render(<Harness />);
    const event = new KeyboardEvent("keydown", { ...press, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(OPENED[flag]()).toBe(true);
  });

  it.each([
    [{ key: "r", ctrlKey: true }, "rules"],
    [{ key: "d", ctrlKey: true }, "dns"],
    [{ key: "b", ctrlKey: true }, "bypass-rules"],
    [{ key: "e", ctrlKey: true }, "downstream-proxy"],
  ])("the press %j opens the rules dialog at %s", (press, section) => {
    const opened: unknown[] = [];
    const onOpen = (event: Event) => opened.push((event as CustomEvent).detail.section);
    window.addEventListener(OPEN_RULES_CONFIG_EVENT, onOpen);
    render(<Harness />);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { ...press, bubbles: true, cancelable: true }));
    window.removeEventListener(OPEN_RULES_CONFIG_EVENT, onOpen);
    expect(opened).toEqual([section]);
  });

  it("a press no binding names passes untouched", () => {
    render(<Harness />);
    const event = new KeyboardEvent("keydown", { key: "k", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(noDialogOpen()).toBe(true);
  });

  it("tray actions arrive as shell events", async () => {
    render(<Harness />);
    emit("app-action", { id: "toggle-proxy" });
    await waitFor(() => expect(toggleProxy).toHaveBeenCalledTimes(1));
    emit("app-action", { id: "open-root-ca-download" });
    expect(useToolbarDialogs.getState().rootCaOpen).toBe(true);
    native.answers.set("launch_terminal", () => ({ success: false, message: "", error: null, copyable: null, code: null, metadata: null }));
    emit("app-action", { id: "launch-terminal-proxy" });
    await waitFor(() => expect(toasts).toContainEqual({ kind: "error", text: "打开终端失败" }));
    native.answers.set("launch_chrome", () => Promise.reject("Chrome not installed"));
    emit("app-action", { id: "launch-chrome-new" });
    await waitFor(() => expect(toasts).toContainEqual({ kind: "error", text: "Chrome not installed" }));
    emit("app-action", { id: "no-such-action" });
  });

  it.each([
    ["launch-terminal-proxy", "launch_terminal", (args: Record<string, unknown>) => (args.params as { env: Record<string, string> }).env],
    ["launch-chrome-new", "launch_chrome", (args: Record<string, unknown>) => (args.params as { proxy_server: string }).proxy_server],
  ] as const)("a kept %s that arrives before the configuration runs with the proxy's own port", async (id, command, proxyOf) => {
    // The page opened for a kept tray request hears it as soon as it listens, before the
    // configuration it asked for has come back.
    let release = () => {};
    const configRead = new Promise<void>((resolve) => (release = resolve));
    native.answers.set("get_config", async () => {
      await configRead;
      return { host: "127.0.0.1", port: 9451, enabled: true };
    });
    native.answers.set(command, () => ({ success: true, message: "", error: null, copyable: null, code: null, metadata: null }));
    render(<Harness />);
    emit("app-action", { id });
    release();
    await waitFor(() => expect(native.calls.some((call) => call.cmd === command)).toBe(true));
    const shown = JSON.stringify(proxyOf(native.calls.find((call) => call.cmd === command)!.args));
    expect(shown).toContain("127.0.0.1:9451");
    expect(shown).not.toContain("8800");
  });

  it("the program's proxy-state event and a regained focus bring the proxy's state up to date", async () => {
    render(<Harness />);
    await waitFor(() => expect(useProxyStore.getState().isProxyRunning).toBe(true));
    // Stopped elsewhere (a script, another window): the program says so.
    emit("proxy-state-changed", { running: false, paused: false });
    expect(useProxyStore.getState()).toMatchObject({ isProxyRunning: false, isProxyPaused: false });
    emit("proxy-state-changed", { running: true, paused: true });
    expect(useProxyStore.getState()).toMatchObject({ isProxyRunning: true, isProxyPaused: true });
    // A change the window did not hear is read again when it comes back to the front.
    native.answers.set("get_proxy_running", () => false);
    window.dispatchEvent(new Event("focus"));
    await waitFor(() => expect(useProxyStore.getState().isProxyRunning).toBe(false));
  });

  it("a configuration broadcast from another window moves the store", () => {
    render(<Harness />);
    emit("proxy-config-updated", { host: "0.0.0.0", port: 9300, enabled: true });
    expect(useProxyStore.getState()).toMatchObject({ proxyPort: 9300, proxyHost: "0.0.0.0", listenLocalOnly: false, isProxyRunning: true });
  });

  it("the system-proxy channel absorbs the echo of the user's own switch and reports other changes", async () => {
    render(<Harness />);
    await waitFor(() => expect(shell.channels).toHaveLength(1));
    useProxyStore.setState({ systemProxyAction: { enabled: true, expectSelf: true, expiresAt: Date.now() + 5000 } });
    shell.channels[0]!.onmessage({ enabled: true, host: "127.0.0.1", port: 8800, proxy_address: null, is_self_proxy: true });
    expect(toasts).toEqual([]);
    expect(useProxyStore.getState().systemProxyAction).toBeUndefined();
    shell.channels[0]!.onmessage({ enabled: false, host: null, port: null, proxy_address: null, is_self_proxy: false });
    expect(toasts).toEqual([{ kind: "error", text: "系统代理被禁用，请重新开启" }]);
  });
});
