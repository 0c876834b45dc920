// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../rules/tests/jsdomStubs";

const toasts = vi.hoisted(() => [] as { kind: string; text: string }[]);
const prefs = vi.hoisted(() => ({ handle: undefined as ReturnType<typeof import("../../../../tests/unit/memoryStore").memoryStore> | undefined }));
vi.mock("../../../shell", async () => ({
  ...(await import("../../../../tests/unit/fakeShell")),
  platform: () => "linux",
  appVersion: () => "0.1.0",
  checkForUpdate: async () => null,
  relaunch: async () => {},
  updateSource: () => "https://updates.test/feed",
  openUrl: async () => {},
  writeClipboardText: async () => {},
}));
vi.mock("../../../stores/preferenceStore", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../stores/preferenceStore")>()),
  getPreferenceStore: async () => prefs.handle!.store,
}));
vi.mock("sonner", () => {
  const toast = (text: string) => toasts.push({ kind: "plain", text });
  for (const kind of ["success", "error", "info", "warning", "loading"]) {
    (toast as unknown as Record<string, unknown>)[kind] = (text: string) => toasts.push({ kind, text });
  }
  return { toast };
});

import { native } from "../../../../tests/unit/fakeShell";
import { memoryStore } from "../../../../tests/unit/memoryStore";
import { I18nProvider } from "../../../i18n/I18nProvider";
import { PreferencesProvider } from "../../../preferences/PreferencesProvider";
import { initialProxyFields, useProxyStore } from "../../../stores/proxyStore";
import { AdvancedTab, thresholdBytes } from "../AdvancedTab";
import { GeneralTab } from "../GeneralTab";
import { ShortcutsTab } from "../ShortcutsTab";

const CONFIG = { host: "0.0.0.0", port: 8800, enabled: true, request_body_threshold_bytes: 10485760, response_body_threshold_bytes: 10485760, capture_full_body_enabled: false };
const called = (cmd: string) => native.calls.filter((call) => call.cmd === cmd);

beforeEach(() => {
  native.reset();
  toasts.length = 0;
  prefs.handle = memoryStore();
  useProxyStore.setState(initialProxyFields());
  native.answers.set("get_config", () => CONFIG);
  native.answers.set("get_proxy_running", () => true);
  native.answers.set("get_proxy_paused", () => false);
  native.answers.set("check_root_ca_status", () => ({ installed: false, trusted: false, fingerprint: "", platform: "linux" }));
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const renderIn = (node: React.ReactNode) => render(<Theme>{node}</Theme>);

describe("the general tab's port field", () => {
  async function portField() {
    renderIn(<GeneralTab />);
    const field = (await screen.findByTestId("settings-port")) as HTMLInputElement;
    await waitFor(() => expect(field.disabled).toBe(false));
    return field;
  }

  it.each([
    ["70000", "端口号需在 1 到 65535 之间"],
    ["0", "端口号需在 1 到 65535 之间"],
    ["", "请输入代理端口"],
  ])("%j shows %j, returns to the stored port and sends nothing", async (text, message) => {
    const field = await portField();
    fireEvent.change(field, { target: { value: text } });
    fireEvent.blur(field);
    await waitFor(() => expect(toasts).toContainEqual({ kind: "error", text: message }));
    expect(field.value).toBe("8800");
    expect(called("update_config")).toHaveLength(0);
  });

  it("the stored port sends nothing", async () => {
    const field = await portField();
    fireEvent.change(field, { target: { value: "8800" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(called("update_config")).toHaveLength(0);
    expect(toasts.filter((toast) => toast.kind === "error")).toEqual([]);
  });

  it("a new port is saved, the proxy restarted and the store moved", async () => {
    native.answers.set("update_config", () => null);
    native.answers.set("restart_proxy", () => null);
    const field = await portField();
    fireEvent.change(field, { target: { value: "9100" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(toasts).toContainEqual({ kind: "success", text: "代理端口已更新为 9100" }));
    expect((called("update_config")[0]!.args.config as { port: number }).port).toBe(9100);
    expect(called("restart_proxy")).toHaveLength(1);
    expect(useProxyStore.getState()).toMatchObject({ proxyPort: 9100, listenLocalOnly: false });
  });

  it("a failed restart shows the native text and keeps the stored port", async () => {
    native.answers.set("update_config", () => null);
    native.answers.set("restart_proxy", () => Promise.reject("address in use"));
    const field = await portField();
    fireEvent.change(field, { target: { value: "9100" } });
    fireEvent.blur(field);
    await waitFor(() => expect(toasts).toContainEqual({ kind: "error", text: "address in use" }));
    expect(field.value).toBe("8800");
    expect(useProxyStore.getState().proxyPort).toBe(8800);
  });

  it("the certificate card says what the trust store answered, with the Linux steps in its help", async () => {
    native.answers.set("install_root_ca", () =>
      Promise.reject("Failed to install root CA: copy /home/u/.kestrow/certs/root_ca.crt to /usr/local/share/ca-certificates/kestrow-root-ca.crt"),
    );
    renderIn(<GeneralTab />);
    await waitFor(() => expect(screen.getByTestId("certificate-status").textContent).toBe("未安装"));
    fireEvent.click(screen.getByTestId("install-root-ca"));
    const help = await screen.findByTestId("certificate-help");
    expect(within(help).getByTestId("certificate-install-answer").textContent).toContain("/home/u/.kestrow/certs/root_ca.crt");
    expect(help.textContent).toContain("sudo cp ~/.kestrow/certs/root_ca.crt /usr/local/share/ca-certificates/kestrow-root-ca.crt");
    expect(help.textContent).toContain("sudo update-ca-certificates");
  });
});

describe("the advanced tab's body thresholds", () => {
  it.each([
    [["0.5", "2"], { request: 524288, response: 2097152 }],
    [["0", "2"], { error: "阈值必须是大于 0 的数字(单位 MB)" }],
    [["", "2"], { error: "阈值必须是大于 0 的数字(单位 MB)" }],
    [["1", "-3"], { error: "阈值必须是大于 0 的数字(单位 MB)" }],
  ])("%j gives %j", ([request, response], expected) => {
    expect(thresholdBytes(request!, response!)).toEqual(expected);
  });

  it("leaving a field saves both thresholds in bytes", async () => {
    native.answers.set("update_config", () => null);
    await act(async () => void (await useProxyStore.getState().getProxyConfig()));
    renderIn(<AdvancedTab />);
    fireEvent.change(screen.getByTestId("request-threshold"), { target: { value: "0.5" } });
    fireEvent.change(screen.getByTestId("response-threshold"), { target: { value: "2" } });
    fireEvent.blur(screen.getByTestId("response-threshold"));
    await waitFor(() => expect(toasts).toContainEqual({ kind: "success", text: "Body 捕获策略已保存" }));
    expect(called("update_config")[0]!.args.config).toMatchObject({
      request_body_threshold_bytes: 524288,
      response_body_threshold_bytes: 2097152,
      capture_full_body_enabled: false,
    });
  });

  it("switching full capture on asks first; declining changes nothing", async () => {
    renderIn(<AdvancedTab />);
    fireEvent.click(screen.getByTestId("full-capture"));
    const warning = await screen.findByTestId("confirm-dialog");
    fireEvent.click(within(warning).getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(called("update_config")).toHaveLength(0);
    expect(screen.getByTestId("full-capture").getAttribute("aria-checked")).toBe("false");
  });
});

describe("the shortcuts tab", () => {
  const row = (id: string) => screen.getByTestId(`shortcut-row-${id}`);
  const press = (key: string, mods: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key, ...mods });

  async function renderShortcuts(language = "zh") {
    prefs.handle!.data.set("appearance.language", language);
    render(
      <PreferencesProvider>
        <I18nProvider>
          <ShortcutsTab />
        </I18nProvider>
      </PreferencesProvider>,
    );
    await screen.findByTestId("shortcuts-tab");
  }

  it("loads a stored binding in canonical form and keeps the default for an invalid one", async () => {
    prefs.handle!.data.set("shortcuts.openCommandPalette", "ctrl + shift + k");
    prefs.handle!.data.set("shortcuts.openSettings", "ctrl+a+b");
    await renderShortcuts();
    expect(within(row("openCommandPalette")).getByTestId("shortcut-binding").textContent).toBe("Ctrl+Shift+K");
    expect(within(row("openSettings")).getByTestId("shortcut-binding").textContent).toBe("Ctrl+,");
  });

  it("records a new binding and stores it; Shift alone waits, Escape cancels", async () => {
    await renderShortcuts();
    fireEvent.click(within(row("sendRequest")).getByTestId("shortcut-record"));
    await screen.findByTestId("shortcut-recording");
    press("Shift", { shiftKey: true });
    expect(screen.queryByTestId("shortcut-recording")).not.toBeNull();
    press("j", { ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(screen.queryByTestId("shortcut-recording")).toBeNull());
    expect(within(row("sendRequest")).getByTestId("shortcut-binding").textContent).toBe("Ctrl+Shift+J");
    expect(prefs.handle!.data.get("shortcuts.sendRequest")).toBe("Ctrl+Shift+J");

    fireEvent.click(within(row("sendRequest")).getByTestId("shortcut-record"));
    press("Escape");
    await waitFor(() => expect(screen.queryByTestId("shortcut-recording")).toBeNull());
    expect(prefs.handle!.data.get("shortcuts.sendRequest")).toBe("Ctrl+Shift+J");
  });

  it("a binding another action uses shows the conflict and keeps recording", async () => {
    prefs.handle!.data.set("shortcuts.openCommandPalette", "Ctrl+K");
    await renderShortcuts();
    fireEvent.click(within(row("sendRequest")).getByTestId("shortcut-record"));
    press("k", { ctrlKey: true });
    await waitFor(() => expect(toasts).toContainEqual({ kind: "error", text: "该快捷键已被其他操作占用。" }));
    expect(screen.queryByTestId("shortcut-recording")).not.toBeNull();
    expect(prefs.handle!.data.has("shortcuts.sendRequest")).toBe(false);
  });

  it("takes the press of another action's default (stored for every platform) as a conflict", async () => {
    await renderShortcuts();
    fireEvent.click(within(row("sendRequest")).getByTestId("shortcut-record"));
    press("k", { ctrlKey: true });
    await waitFor(() => expect(toasts).toContainEqual({ kind: "error", text: "该快捷键已被其他操作占用。" }));
    expect(screen.queryByTestId("shortcut-recording")).not.toBeNull();
    expect(prefs.handle!.data.has("shortcuts.sendRequest")).toBe(false);
  });

  it("marks a binding the browser keeps for itself", async () => {
    prefs.handle!.data.set("shortcuts.importRequest", "CmdOrCtrl+T");
    await renderShortcuts("en");
    expect(within(row("importRequest")).getByTestId("shortcut-browser-reserved").textContent).toContain("Taken by the browser");
    expect(within(row("sendRequest")).queryByTestId("shortcut-browser-reserved")).toBeNull();
  });
});
