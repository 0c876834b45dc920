// The main window's palette, with the handlers behind its commands.
import { useMemo } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import type { ThemeChoice } from "../../preferences/appearance";
import { usePreferences } from "../../preferences/PreferencesProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { useToolbarDialogs } from "../../stores/toolbarDialogs";
import { createSettingWindow } from "../../windows/windowHelpers";
import { openComposer } from "../composer/composerStore";
import { ApplicationPathDialog, COMMAND_CONNECT_APP_OPTIONS, ConnectDocDialog, openConnectApps, useConnectAppExecutor } from "../connect";
import { useLayoutStore } from "../mainWindow/layoutStore";
import { openImportRequest } from "../requestImport/importStore";
import { openRulesConfig } from "../rules/components/RulesDialog";
import { openToolWorkbench, type ToolPayload } from "../tools";
import { CommandPalette } from "./CommandPalette";
import { useCommandPaletteStore } from "./paletteStore";
import { createCommandRegistry, type CommandHandlers } from "./registry";

function effectiveTheme(theme: ThemeChoice): "light" | "dark" {
  if (theme !== "system") return theme;
  return typeof window !== "undefined" && window.matchMedia?.("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

export function CommandPaletteHost({ shortcutLabel }: { shortcutLabel?: string }) {
  const open = useCommandPaletteStore((s) => s.open);
  const setOpen = useCommandPaletteStore((s) => s.setOpen);
  const { language } = useI18n();
  // The theme the window shows is the stored appearance's; "system" follows the system's scheme.
  const { appearance, updateAppearance } = usePreferences();
  const { setTheme } = useThemeSwitcher();
  const resolvedTheme = effectiveTheme(appearance.theme);
  // Connect presets run here as they do in the connect center, with their questions and guides.
  const connect = useConnectAppExecutor();
  const runConnectPreset = connect.execute;
  const leftSidebarVisible = useLayoutStore((s) => s.leftSidebarVisible);
  const detailPlacement = useLayoutStore((s) => s.detailPlacement);

  const commands = useMemo(() => {
    // Stored as the settings window stores it, so every window and the next start show it.
    const applyTheme = (theme: ThemeChoice) => {
      setTheme(theme);
      void updateAppearance({ theme });
    };
    const handlers: CommandHandlers = {
      openTool: (toolId, payload) => openToolWorkbench(toolId, payload as ToolPayload),
      openSendRequest: (initialData) => openComposer(initialData),
      openImportRequest: (text) => openImportRequest(text),
      openConnectApps,
      openConnectAppCommand: (optionId) => void runConnectPreset(optionId),
      openRules: (section) => openRulesConfig({ section } as Parameters<typeof openRulesConfig>[0]),
      toggleSidebar: () => useLayoutStore.getState().toggleLeftSidebarVisible(),
      toggleDetailPlacement: () => useLayoutStore.getState().toggleDetailPlacement(),
      openSettings: () => void createSettingWindow(),
      setThemeSystem: () => applyTheme("system"),
      toggleThemeExplicit: () => applyTheme(resolvedTheme === "dark" ? "light" : "dark"),
      openRootCertDownload: () => useToolbarDialogs.getState().setRootCaOpen(true),
      leftSidebarVisible,
      detailPlacement,
      effectiveTheme: resolvedTheme,
      connectAppOptions: COMMAND_CONNECT_APP_OPTIONS,
    };
    return createCommandRegistry(handlers);
  }, [resolvedTheme, setTheme, updateAppearance, runConnectPreset, leftSidebarVisible, detailPlacement]);

  return (
    <>
      <CommandPalette open={open} onOpenChange={setOpen} commands={commands} language={language} shortcutLabel={shortcutLabel} />
      <ConnectDocDialog open={connect.docState.open} doc={connect.docState.doc} onOpenChange={(next) => connect.setDocState({ ...connect.docState, open: next })} />
      {connect.launchingApp && <ApplicationPathDialog />}
    </>
  );
}

