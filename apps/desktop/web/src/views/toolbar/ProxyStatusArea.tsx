// The proxy's part of the toolbar: the switch (the logo), the address and the state word. While
// Kestrow runs without its core no proxy can start, so there is neither switch nor address: the
// state says the proxy is unavailable, with the native side's reason.
import { Badge, Tooltip } from "@radix-ui/themes";
import { useProxyStore } from "../../stores/proxyStore";
import { AddressPopover } from "./AddressPopover";
import { toggleProxy } from "./proxySwitch";

function ProxyLogo({ connected }: { connected: boolean }) {
  const running = useProxyStore((s) => s.isProxyRunning);
  const paused = useProxyStore((s) => s.isProxyPaused);
  const state = !connected || !running ? "stopped" : paused ? "paused" : "running";
  return (
    <Tooltip content={state === "running" ? "暂停代理" : "开启代理"}>
      <button
        type="button"
        className="toolbar-logo"
        data-state={state}
        data-no-drag="true"
        data-testid="proxy-toggle"
        onClick={() => void toggleProxy()}
      >
        Kestrow
      </button>
    </Tooltip>
  );
}

function ProxyState({ connected }: { connected: boolean }) {
  const running = useProxyStore((s) => s.isProxyRunning);
  const paused = useProxyStore((s) => s.isProxyPaused);
  const text = !connected ? "未连接 Kestrow" : !running ? "已停止" : paused ? "暂停" : "";
  return (
    <Badge
      color={!connected ? "red" : running && !paused ? "green" : "gray"}
      data-testid="proxy-state"
      data-running={connected && running}
      data-paused={connected && running && paused}
      data-connected={connected}
      className={text ? undefined : "visually-hidden"}
    >
      {text}
    </Badge>
  );
}

function ProxyUnavailable({ reason }: { reason: string }) {
  return (
    <>
      <span className="toolbar-logo" data-state="stopped" data-testid="proxy-logo">
        Kestrow
      </span>
      <Tooltip content={reason}>
        <Badge color="red" data-testid="proxy-state" data-running={false} data-unavailable={true}>
          代理不可用
        </Badge>
      </Tooltip>
    </>
  );
}

/** `connected`: this window's bridge to Kestrow is open. */
export function ProxyStatusArea({ connected }: { connected: boolean }) {
  const coreFailure = useProxyStore((s) => s.coreFailure);
  if (connected && coreFailure !== undefined) return <ProxyUnavailable reason={coreFailure} />;
  return (
    <>
      <ProxyLogo connected={connected} />
      <AddressPopover />
      <ProxyState connected={connected} />
    </>
  );
}
