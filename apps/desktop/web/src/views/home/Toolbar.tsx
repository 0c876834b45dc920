import { Badge, Button, Flex, Text } from "@radix-ui/themes";
import { useEffect } from "react";
import type { ProxyConfig } from "../../bindings/generated";
import { isDesktopShell, listen } from "../../shell";
import { PROXY_CONFIG_UPDATED_EVENT, useProxyStore } from "../../stores/proxyStore";
import { createSettingWindow } from "../../windows/windowHelpers";

/** The main window's toolbar: fills the proxy store at start and follows configuration changes. */
export function Toolbar() {
  const isRunning = useProxyStore((s) => s.isProxyRunning);
  const port = useProxyStore((s) => s.proxyPort);
  const startProxy = useProxyStore((s) => s.startProxy);
  const stopProxy = useProxyStore((s) => s.stopProxy);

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
      <Badge color={isRunning ? "green" : "gray"} data-testid="proxy-state" data-running={isRunning}>
        {isRunning ? `运行中 :${port}` : "已停止"}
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
      <Flex flexGrow="1" />
      <Button size="1" variant="ghost" data-no-drag="true" data-testid="open-settings" onClick={() => void createSettingWindow()}>
        设置
      </Button>
    </Flex>
  );
}
