// What the main window's toolbar listens to for as long as it is mounted: the shell's events, the
// system-proxy status channel, the in-app shortcuts, and the tray menu that mirrors the proxy state.
import { useCallback, useEffect, useRef } from "react";
import { toast } from "sonner";
import { commands, subscribeChannel, type SystemProxyStatus } from "../../bindings";
import type { ProxyConfig } from "../../bindings/generated";
import { findMatchingShortcut, type ShortcutId, type ShortcutMap } from "../../helpers/shortcuts";
import { usePreferences } from "../../preferences/PreferencesProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { invoke, isDesktopShell, listen } from "../../shell";
import { applyProxyConfig } from "../../stores/proxyPort";
import { PROXY_CONFIG_UPDATED_EVENT, useProxyStore } from "../../stores/proxyStore";
import { openCommandPalette } from "../commandPalette/paletteStore";
import { openComposer } from "../composer/composerStore";
import { openImportRequest } from "../requestImport/importStore";
import { openRulesConfig } from "../rules/components/RulesDialog";
import { APP_ACTION_EVENT, OPEN_SETTINGS_EVENT, runAppAction, type AppAction, type AppActionContext } from "./appActions";
import { systemProxyNotice } from "./systemProxyNotice";
import { logNativeError } from "../../stores/nativeErrorLog";

/** What each in-app shortcut does in the main window. */
export function runShortcut(id: ShortcutId, openSettings: () => void) {
  switch (id) {
    case "openCommandPalette":
      return openCommandPalette();
    case "openSettings":
      return openSettings();
    case "importRequest":
      return openImportRequest();
    case "sendRequest":
      return openComposer();
    case "openForwardRules":
      return openRulesConfig({ section: "rules" });
    case "openDnsRules":
      return openRulesConfig({ section: "dns" });
    case "openBypassRules":
      return openRulesConfig({ section: "bypass-rules" });
    case "openDownstreamProxy":
      return openRulesConfig({ section: "downstream-proxy" });
  }
}

/** Handles a key press before any field sees it; answers whether a shortcut took it. */
export function handleShortcutKey(event: KeyboardEvent, shortcuts: ShortcutMap, openSettings: () => void): boolean {
  const id = findMatchingShortcut(event, shortcuts);
  if (!id) return false;
  // Suppressing the default keeps the browser's own binding of the same keys (reload, bookmark,
  // open file) from acting as well.
  event.preventDefault();
  event.stopPropagation();
  runShortcut(id, openSettings);
  return true;
}

/** What the program says whenever the proxy starts, stops or is paused, whoever asked for it. */
export const PROXY_STATE_CHANGED_EVENT = "proxy-state-changed";

interface ProxyStateChange {
  running: boolean;
  paused: boolean;
}

function applyProxyState(change: ProxyStateChange | undefined) {
  if (typeof change?.running !== "boolean") return;
  useProxyStore.setState({ isProxyRunning: change.running, isProxyPaused: change.running && change.paused === true });
}

function handleSystemProxyStatus(status: SystemProxyStatus) {
  const store = useProxyStore.getState();
  const { notice, keepMarker } = systemProxyNotice(status, store.systemProxyAction, Date.now());
  if (!keepMarker && store.systemProxyAction) useProxyStore.setState({ systemProxyAction: undefined });
  if (notice.kind === "success") toast.success(notice.text);
  else if (notice.kind === "error") toast.error(notice.text);
  void store.getSystemProxyStatus();
}

/** Installs the toolbar's listeners; answers the function that runs an application action. */
export function useToolbarEffects(shortcuts: ShortcutMap, toggleProxy: () => Promise<void>): (action: AppAction) => void {
  const { updateAppearance } = usePreferences();
  const { resolvedTheme, setTheme, theme } = useThemeSwitcher();
  const context = useRef<AppActionContext>({ resolvedTheme, setTheme, updateAppearance, toggleProxy });
  context.current = { resolvedTheme, setTheme, updateAppearance, toggleProxy };
  const shortcutsRef = useRef(shortcuts);
  shortcutsRef.current = shortcuts;

  const act = useCallback((action: AppAction) => void runAppAction(action, context.current), []);

  useEffect(() => {
    const openSettings = () => act({ id: "open-settings" });
    const onKey = (event: KeyboardEvent) => void handleShortcutKey(event, shortcutsRef.current, openSettings);
    window.addEventListener("keydown", onKey, true);
    const cleanups = [
      () => window.removeEventListener("keydown", onKey, true),
      listen<AppAction>(APP_ACTION_EVENT, ({ payload }) => payload?.id && act(payload)),
      listen(OPEN_SETTINGS_EVENT, openSettings),
      listen<ProxyConfig>(PROXY_CONFIG_UPDATED_EVENT, ({ payload }) => payload && applyProxyConfig(payload)),
      listen<ProxyStateChange>(PROXY_STATE_CHANGED_EVENT, ({ payload }) => applyProxyState(payload)),
    ];
    if (!isDesktopShell) return () => cleanups.forEach((cleanup) => cleanup());

    // An event missed while the bridge was down is made good when the window is back in front.
    const reread = () => void useProxyStore.getState().getProxyConfig();
    const onVisible = () => document.visibilityState === "visible" && reread();
    window.addEventListener("focus", reread);
    document.addEventListener("visibilitychange", onVisible);
    cleanups.push(
      () => window.removeEventListener("focus", reread),
      () => document.removeEventListener("visibilitychange", onVisible),
    );

    const store = useProxyStore.getState();
    void store.getSystemProxyStatus();
    void store.getProxyConfig();
    let stopped = false;
    let stopChannel = () => {
      stopped = true;
    };
    subscribeChannel<SystemProxyStatus>((channel) => commands.subscribeSystemProxyEvents(channel), handleSystemProxyStatus)
      .then((subscription) => {
        if (subscription.result.status !== "ok") void logNativeError("订阅系统代理事件失败:", subscription.result.error);
        if (stopped) subscription.stop();
        else stopChannel = subscription.stop;
      })
      .catch((error: unknown) => console.error("订阅系统代理事件失败:", error));
    return () => {
      stopChannel();
      cleanups.forEach((cleanup) => cleanup());
    };
  }, [act]);

  const paused = useProxyStore((s) => s.isProxyPaused);
  const running = useProxyStore((s) => s.isProxyRunning);
  const localOnly = useProxyStore((s) => s.listenLocalOnly);
  const host = useProxyStore((s) => s.proxyHost);
  const port = useProxyStore((s) => s.proxyPort);
  useEffect(() => {
    if (!isDesktopShell) return;
    invoke("refresh_tray_menu_command").catch((error: unknown) => console.error("刷新 Tray 菜单失败:", error));
  }, [theme, paused, running, localOnly, host, port]);
  return act;
}
