// The main window's palette, with the handlers behind its commands.
import { useMemo } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { useToolbarDialogs } from "../../stores/toolbarDialogs";
import { createSettingWindow } from "../../windows/windowHelpers";
import { openComposer } from "../composer/composerStore";
import { COMMAND_CONNECT_APP_OPTIONS, openConnectApps } from "../connect";
import { useLayoutStore } from "../mainWindow/layoutStore";
import { openImportRequest } from "../requestImport/importStore";
import { openRulesConfig } from "../rules/components/RulesDialog";
import { openToolWorkbench, type ToolPayload } from "../tools";
import { CommandPalette } from "./CommandPalette";
import { useCommandPaletteStore } from "./paletteStore";
import { createCommandRegistry, type CommandHandlers } from "./registry";

export function CommandPaletteHost({ shortcutLabel }: { shortcutLabel?: string }) {
  const open = useCommandPaletteStore((s) => s.open);
  const setOpen = useCommandPaletteStore((s) => s.setOpen);
  const { language } = useI18n();
  const { resolvedTheme, setTheme } = useThemeSwitcher();
  const leftSidebarVisible = useLayoutStore((s) => s.leftSidebarVisible);
  const detailPlacement = useLayoutStore((s) => s.detailPlacement);

  const commands = useMemo(() => {
    const handlers: CommandHandlers = {
      openTool: (toolId, payload) => openToolWorkbench(toolId, payload as ToolPayload),
      openSendRequest: (initialData) => openComposer(initialData),
      openImportRequest: (text) => openImportRequest(text),
      openConnectApps,
      // The connect center runs its presets itself (with its questions and guides): open it there.
      openConnectAppCommand: () => openConnectApps(),
      openRules: (section) => openRulesConfig({ section } as Parameters<typeof openRulesConfig>[0]),
      toggleSidebar: () => useLayoutStore.getState().toggleLeftSidebarVisible(),
      toggleDetailPlacement: () => useLayoutStore.getState().toggleDetailPlacement(),
      openSettings: () => void createSettingWindow(),
      setThemeSystem: () => setTheme("system"),
      toggleThemeExplicit: () => setTheme(resolvedTheme === "dark" ? "light" : "dark"),
      openRootCertDownload: () => useToolbarDialogs.getState().setRootCaOpen(true),
      leftSidebarVisible,
      detailPlacement,
      effectiveTheme: resolvedTheme,
      connectAppOptions: COMMAND_CONNECT_APP_OPTIONS,
    };
    return createCommandRegistry(handlers);
  }, [resolvedTheme, setTheme, leftSidebarVisible, detailPlacement]);

  return <CommandPalette open={open} onOpenChange={setOpen} commands={commands} language={language} shortcutLabel={shortcutLabel} />;
}

