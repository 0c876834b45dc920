// The proxy's address in the toolbar, with the popover that changes the listen port and scope.
import { Button, Flex, Popover, Separator, Switch, Text, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { commands } from "../../bindings/commands";
import { isDesktopShell } from "../../shell";
import { usePortField } from "../../stores/proxyPort";
import { useProxyStore } from "../../stores/proxyStore";
import { useToolbarDialogs } from "../../stores/toolbarDialogs";

/** The machine's LAN IPv4 address, fetched again when the proxy's port or run state changes. */
function useLanAddress(port: number, running: boolean): string | undefined {
  const [lan, setLan] = useState<string | undefined>();
  useEffect(() => {
    if (!isDesktopShell) return;
    let live = true;
    commands
      .getNetworkInfo()
      .then((result) => {
        if (!live) return;
        if (result.status === "ok") setLan(result.data.lan_ipv4 ?? undefined);
        else console.error("获取网络信息失败:", result.error);
      })
      .catch((error: unknown) => console.error("获取网络信息失败:", error));
    return () => {
      live = false;
    };
  }, [port, running]);
  return lan;
}

export function AddressPopover() {
  const port = useProxyStore((s) => s.proxyPort);
  const running = useProxyStore((s) => s.isProxyRunning);
  const localOnly = useProxyStore((s) => s.listenLocalOnly);
  const setListenLocalOnly = useProxyStore((s) => s.setListenLocalOnly);
  const lan = useLanAddress(port, running);
  const field = usePortField({ exceptionText: () => "更新端口失败" });
  const host = localOnly ? "127.0.0.1" : (lan ?? "127.0.0.1");

  return (
    <Popover.Root>
      <Popover.Trigger>
        <button type="button" className="toolbar-address" data-no-drag="true" data-testid="proxy-address">
          {host}:{port || 0}
        </button>
      </Popover.Trigger>
      <Popover.Content width="320px" data-testid="address-popover">
        <Flex direction="column" gap="3">
          <Flex direction="column" gap="1">
            <Text size="2" weight="medium">
              端口
            </Text>
            <Text size="1" color="gray">
              修改端口会重启服务
            </Text>
            <Flex gap="2">
              <TextField.Root
                placeholder="8800"
                value={field.text}
                data-testid="proxy-port-input"
                onChange={(event) => field.setText(event.target.value)}
                onKeyDown={(event) => event.key === "Enter" && void field.save()}
              />
              <Button
                disabled={field.saving || field.unchanged}
                data-testid="proxy-port-save"
                onClick={() => void field.save()}
              >
                {field.saving ? "..." : "保存"}
              </Button>
            </Flex>
          </Flex>
          <Separator size="4" />
          <Flex direction="column" gap="1">
            <Text as="label" size="2">
              <Flex gap="2" align="center" justify="between">
                仅监听本地 (127.0.0.1)
                <Switch
                  checked={localOnly}
                  data-testid="listen-local-only"
                  onCheckedChange={(value) => void setListenLocalOnly(value)}
                />
              </Flex>
            </Text>
            <Text size="1" color="gray">
              开启后，局域网内的其他设备将无法连接到此代理。
            </Text>
          </Flex>
          <Separator size="4" />
          <Button variant="soft" data-testid="open-root-ca" onClick={() => useToolbarDialogs.getState().setRootCaOpen(true)}>
            显示证书下载二维码
          </Button>
        </Flex>
      </Popover.Content>
    </Popover.Root>
  );
}
