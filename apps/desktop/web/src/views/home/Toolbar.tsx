import { DrawingPinFilledIcon, DrawingPinIcon, GearIcon, MagnifyingGlassIcon, ViewVerticalIcon } from "@radix-ui/react-icons";
import { Button, DropdownMenu, Flex, IconButton, Tooltip } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { formatShortcutDisplay } from "../../helpers/shortcuts";
import { getBridge, getCurrentWindow, isDesktopShell, platform } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { useShortcutPreferences } from "../../stores/shortcutPreferences";
import { useToolbarDialogs } from "../../stores/toolbarDialogs";
import { requestAppExit, WindowControls } from "../../windows/WindowControls";
import { useLayoutStore } from "../mainWindow/layoutStore";
import { openCommandPalette } from "../commandPalette/paletteStore";
import { openComposer } from "../composer/composerStore";
import { ConnectAppsDialogHost, openConnectApps } from "../connect/ConnectAppsDialog";
import { openRulesConfig, RulesDialogHost } from "../rules/components/RulesDialog";
import { ProxyStatusArea } from "../toolbar/ProxyStatusArea";
import { toggleProxy, TrustRootDialog } from "../toolbar/proxySwitch";
import { RootCADownloadDialog } from "../toolbar/RootCADownloadDialog";
import { DownstreamBadge, SystemProxyBadge, ToolbarBadge } from "../toolbar/ToolbarBadges";
import { useToolbarEffects } from "../toolbar/useToolbarEffects";
import "../toolbar/toolbar.css";

/** Whether this window's bridge to Kestrow is open; outside the shell there is none. */
function useBridgeOpen(): boolean {
  const [open, setOpen] = useState(() => isDesktopShell && getBridge().connectionState === "open");
  useEffect(() => {
    if (!isDesktopShell) return;
    const bridge = getBridge();
    setOpen(bridge.connectionState === "open");
    let dropped = false;
    return bridge.onStateChange((state) => {
      setOpen(state === "open");
      // Kestrow may have changed (or restarted) while the page could not hear it.
      if (state !== "open") dropped = true;
      else if (dropped) void useProxyStore.getState().getProxyConfig();
    });
  }, []);
  return open;
}

function PinButton() {
  const [onTop, setOnTop] = useState(false);
  useEffect(() => {
    getCurrentWindow()
      .isAlwaysOnTop()
      .then(setOnTop)
      .catch((error: unknown) => console.error("读取窗口置顶状态失败:", error));
  }, []);
  const toggle = async () => {
    try {
      const window = getCurrentWindow();
      const next = !(await window.isAlwaysOnTop());
      await window.setAlwaysOnTop(next);
      setOnTop(next);
    } catch (error) {
      console.error("切换窗口置顶失败:", error);
    }
  };
  return (
    <IconButton variant={onTop ? "solid" : "ghost"} aria-label="置顶" data-no-drag="true" onClick={() => void toggle()}>
      {onTop ? <DrawingPinFilledIcon /> : <DrawingPinIcon />}
    </IconButton>
  );
}

/** The main window's toolbar: the proxy's switch and address, the status badges and the window's menus. */
export function Toolbar() {
  const connected = useBridgeOpen();
  const { shortcuts } = useShortcutPreferences();
  const leftVisible = useLayoutStore((s) => s.leftSidebarVisible);
  const toggleLeft = useLayoutStore((s) => s.toggleLeftSidebarVisible);
  const dialogs = useToolbarDialogs();
  const act = useToolbarEffects(shortcuts, toggleProxy);
  const mac = platform() === "macos";

  return (
    <Flex className="drag-region toolbar" align="center" gap="3" px="3" py="2" data-testid="toolbar">
      {mac && <div style={{ width: 80 }} />}
      <Flex gap="2" align="center" flexShrink="0">
        <Tooltip content={leftVisible ? "关闭左侧边栏" : "打开左侧边栏"}>
          <IconButton variant="ghost" data-no-drag="true" aria-label="sidebar" onClick={toggleLeft}>
            <ViewVerticalIcon />
          </IconButton>
        </Tooltip>
        <Button size="1" variant="soft" data-no-drag="true" data-testid="open-send-request" onClick={() => openComposer()}>
          发送请求
        </Button>
      </Flex>
      <Flex className="toolbar-pill" align="center" gap="2" mx="auto">
        <ProxyStatusArea connected={connected} />
        <ToolbarBadge testId="open-connect-apps" onClick={openConnectApps}>
          Connect
        </ToolbarBadge>
        <SystemProxyBadge />
        <DownstreamBadge />
        <ToolbarBadge tooltip="打开规则窗口" testId="open-rules" onClick={() => openRulesConfig({ section: "rules" })}>
          Rules
        </ToolbarBadge>
        <ToolbarBadge tooltip="打开Bypass规则窗口" testId="open-bypass" onClick={() => openRulesConfig({ section: "bypass-rules" })}>
          Bypass
        </ToolbarBadge>
        <ToolbarBadge tooltip="打开DNS配置窗口" testId="open-dns" onClick={() => openRulesConfig({ section: "dns" })}>
          DNS
        </ToolbarBadge>
      </Flex>
      <Flex gap="2" align="center" flexShrink="0">
        <Tooltip content={`命令面板 (${formatShortcutDisplay(shortcuts.openCommandPalette, mac)})`}>
          <IconButton variant="ghost" data-no-drag="true" aria-label="命令面板" data-testid="open-palette" onClick={openCommandPalette}>
            <MagnifyingGlassIcon />
          </IconButton>
        </Tooltip>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger>
            <IconButton variant="ghost" data-no-drag="true" aria-label="设置" data-testid="settings-menu">
              <GearIcon />
            </IconButton>
          </DropdownMenu.Trigger>
          <DropdownMenu.Content>
            <DropdownMenu.Item shortcut={mac ? "⌘," : "Ctrl+,"} data-testid="open-settings" onSelect={() => act({ id: "open-settings" })}>
              设置
            </DropdownMenu.Item>
            <DropdownMenu.Item onSelect={() => act({ id: "open-feedback" })}>Feedback</DropdownMenu.Item>
            <DropdownMenu.Item onSelect={() => toast.info("检查更新功能即将上线")}>Check for Updates</DropdownMenu.Item>
            <DropdownMenu.Separator />
            <DropdownMenu.Item color="red" data-testid="quit-app" onSelect={() => void requestAppExit()}>
              退出
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Root>
        <PinButton />
        {!mac && <WindowControls />}
      </Flex>
      <RulesDialogHost />
      <ConnectAppsDialogHost />
      <TrustRootDialog />
      <RootCADownloadDialog open={dialogs.rootCaOpen} onOpenChange={dialogs.setRootCaOpen} />
    </Flex>
  );
}
