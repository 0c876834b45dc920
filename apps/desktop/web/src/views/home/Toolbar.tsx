import { Badge, Button, Flex, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import type { ProxyConfig } from "../../bindings/generated";
import { getBridge, isDesktopShell, listen } from "../../shell";
import { PROXY_CONFIG_UPDATED_EVENT, useProxyStore } from "../../stores/proxyStore";
import { createSettingWindow } from "../../windows/windowHelpers";
import { ConnectAppsDialogHost, openConnectApps } from "../connect/ConnectAppsDialog";
import { openRulesConfig, RulesDialogHost } from "../rules/components/RulesDialog";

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

/** The main window's toolbar: fills the proxy store at start and follows configuration changes. */
export function Toolbar() {
  const isRunning = useProxyStore((s) => s.isProxyRunning);
  const port = useProxyStore((s) => s.proxyPort);
  const startProxy = useProxyStore((s) => s.startProxy);
  const stopProxy = useProxyStore((s) => s.stopProxy);
  const connected = useBridgeOpen();

  useEffect(() => {
    if (!isDesktopShell) return;
    void useProxyStore.getState().getProxyConfig();
    return listen<ProxyConfig>(PROXY_CONFIG_UPDATED_EVENT, ({ payload }) => {
      if (!payload) return;
      const host = payload.host || "127.0.0.1";
      useProxyStore.setState({
        proxyConfig: payload,
        proxyHost: host,
        proxyPort: payload.port ?? useProxyStore.getState().proxyPort,
        isProxyRunning: !!payload.enabled,
        listenLocalOnly: host === "127.0.0.1",
      });
    });
  }, []);

  return (
    <Flex className="drag-region toolbar" align="center" gap="3" px="4" py="2">
      <Text weight="bold">Kestrow</Text>
      <Badge
        color={!connected ? "red" : isRunning ? "green" : "gray"}
        data-testid="proxy-state"
        data-running={connected && isRunning}
        data-connected={connected}
      >
        {!connected ? "未连接 Kestrow" : isRunning ? `运行中 :${port}` : "已停止"}
      </Badge>
      <Button
        size="1"
        variant="soft"
        data-no-drag="true"
        data-testid="proxy-toggle"
        onClick={() => void (isRunning ? stopProxy() : startProxy())}
      >
        {isRunning ? "停止代理" : "启动代理"}
      </Button>
      <Button size="1" variant="soft" data-no-drag="true" data-testid="open-connect-apps" onClick={openConnectApps}>
        Connect
      </Button>
      <ConnectAppsDialogHost />
      <Flex flexGrow="1" />
      <Button size="1" variant="ghost" data-no-drag="true" data-testid="open-rules" onClick={() => openRulesConfig({ section: "rules" })}>
        规则
      </Button>
      <RulesDialogHost />
      <Button size="1" variant="ghost" data-no-drag="true" data-testid="open-settings" onClick={() => void createSettingWindow()}>
        设置
      </Button>
    </Flex>
  );
}
