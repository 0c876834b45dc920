// The main window's palette, with the handlers behind its commands.
import { useEffect, useMemo } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { createSettingWindow, createToolWorkbenchWindow, openWindowWithInit } from "../../windows/windowHelpers";
import { openComposer } from "../composer/composerStore";
import { useLayoutStore } from "../mainWindow/layoutStore";
import { openImportRequest } from "../requestImport/importStore";
import { openRulesConfig } from "../rules/components/RulesDialog";
import { CommandPalette } from "./CommandPalette";
import { PALETTE_CONNECT_APP_OPTIONS } from "./connectAppPresets";
import { OPEN_COMMAND_PALETTE_EVENT, openCommandPalette, useCommandPaletteStore } from "./paletteStore";
import { createCommandRegistry, type CommandHandlers } from "./registry";

/** Window events for the dialogs of the connect center and the certificate download, which listen for them. */
export const OPEN_CONNECT_APPS_EVENT = "open-connect-apps";
export const RUN_CONNECT_APP_EVENT = "run-connect-app";
export const OPEN_ROOT_CERT_DOWNLOAD_EVENT = "open-root-cert-download";

const dispatch = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

function openTool(toolId: string, payload: Record<string, unknown>) {
  void openWindowWithInit({
    createWindow: () => createToolWorkbenchWindow(toolId),
    readyEvent: "tool-workbench-ready",
    initialEvent: "tool-workbench-initial",
    payload: JSON.stringify({ toolId, payload }),
  });
}

export function CommandPaletteHost({ shortcutLabel }: { shortcutLabel?: string }) {
  const open = useCommandPaletteStore((s) => s.open);
  const setOpen = useCommandPaletteStore((s) => s.setOpen);
  const { language } = useI18n();
  const { resolvedTheme, setTheme } = useThemeSwitcher();
  const leftSidebarVisible = useLayoutStore((s) => s.leftSidebarVisible);
  const detailPlacement = useLayoutStore((s) => s.detailPlacement);

  useEffect(() => {
    window.addEventListener(OPEN_COMMAND_PALETTE_EVENT, openCommandPalette);
    return () => window.removeEventListener(OPEN_COMMAND_PALETTE_EVENT, openCommandPalette);
  }, []);

  const commands = useMemo(() => {
    const handlers: CommandHandlers = {
      openTool,
      openSendRequest: (initialData) => openComposer(initialData),
      openImportRequest: (text) => openImportRequest(text),
      openConnectApps: () => dispatch(OPEN_CONNECT_APPS_EVENT),
      openConnectAppCommand: (optionId) => dispatch(RUN_CONNECT_APP_EVENT, { optionId }),
      openRules: (section) => openRulesConfig({ section } as Parameters<typeof openRulesConfig>[0]),
      toggleSidebar: () => useLayoutStore.getState().toggleLeftSidebarVisible(),
      toggleDetailPlacement: () => useLayoutStore.getState().toggleDetailPlacement(),
      openSettings: () => void createSettingWindow(),
      setThemeSystem: () => setTheme("system"),
      toggleThemeExplicit: () => setTheme(resolvedTheme === "dark" ? "light" : "dark"),
      openRootCertDownload: () => dispatch(OPEN_ROOT_CERT_DOWNLOAD_EVENT),
      leftSidebarVisible,
      detailPlacement,
      effectiveTheme: resolvedTheme,
      connectAppOptions: PALETTE_CONNECT_APP_OPTIONS,
    };
    return createCommandRegistry(handlers);
  }, [resolvedTheme, setTheme, leftSidebarVisible, detailPlacement]);

  return <CommandPalette open={open} onOpenChange={setOpen} commands={commands} language={language} shortcutLabel={shortcutLabel} />;
}

