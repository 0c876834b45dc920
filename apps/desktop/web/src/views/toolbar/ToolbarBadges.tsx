// The status badges of the toolbar's centre pill: the system proxy and the external proxy.
import { Tooltip } from "@radix-ui/themes";
import { useState, type ReactNode } from "react";
import { useProxyStore } from "../../stores/proxyStore";
import { openRulesConfig } from "../rules/components/RulesDialog";

export function ToolbarStatusDot({ active, pending, testId }: { active: boolean; pending?: boolean; testId?: string }) {
  const state = pending ? "pending" : active ? "active" : "inactive";
  return <span className="toolbar-status-dot" data-state={state} data-testid={testId} />;
}

export function ToolbarBadge({
  tooltip,
  testId,
  onClick,
  children,
}: {
  tooltip?: string;
  testId?: string;
  onClick(): void;
  children: ReactNode;
}) {
  const badge = (
    <button type="button" className="toolbar-badge" data-no-drag="true" data-testid={testId} onClick={onClick}>
      {children}
    </button>
  );
  return tooltip ? <Tooltip content={tooltip}>{badge}</Tooltip> : badge;
}

export function SystemProxyBadge() {
  const isSelf = useProxyStore((s) => s.isSystemProxySelf);
  const [pending, setPending] = useState<boolean | undefined>();
  const shown = pending ?? isSelf;
  const label =
    pending === undefined ? (shown ? "已开启系统代理" : "未开启系统代理") : pending ? "开启中..." : "关闭中...";
  const tooltip = pending !== undefined ? "系统代理切换中..." : shown ? "关闭系统代理" : "开启系统代理";

  const toggle = async () => {
    if (pending !== undefined) return;
    const target = !useProxyStore.getState().isSystemProxySelf;
    setPending(target);
    try {
      const store = useProxyStore.getState();
      await (target ? store.setSystemProxy() : store.disableSystemProxy());
    } finally {
      setPending(undefined);
    }
  };

  return (
    <ToolbarBadge tooltip={tooltip} testId="system-proxy-badge" onClick={() => void toggle()}>
      <ToolbarStatusDot active={shown} pending={pending !== undefined} />
      {label}
    </ToolbarBadge>
  );
}

export function DownstreamBadge() {
  const downstream = useProxyStore((s) => s.proxyConfig?.downstream_proxy);
  const active = !!downstream?.enabled;
  const label = active ? "外部代理已开启" : "外部代理未开启";
  const address = downstream?.host ? `${downstream.host}:${downstream.port}` : "";
  const tooltip = address ? `${active ? "外部代理已开启：" : "外部代理未开启，当前配置："}${address}` : label;
  return (
    <ToolbarBadge tooltip={tooltip} testId="downstream-badge" onClick={() => openRulesConfig({ section: "downstream-proxy" })}>
      <ToolbarStatusDot active={active} />
      {label}
    </ToolbarBadge>
  );
}
