// Moving the proxy to another listen port: the toolbar's address popover and the settings
// window both save the port this way.
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { commands } from "../bindings/commands";
import type { ProxyConfig } from "../bindings/generated";
import { emit, isDesktopShell } from "../shell";
import { PROXY_CONFIG_UPDATED_EVENT, useProxyStore } from "./proxyStore";

export type PortInput = { port: number } | { error: string };

/** The port a field's text names, or the message for the user. */
export function parsePortText(text: string): PortInput {
  const trimmed = text.trim();
  if (!trimmed) return { error: "请输入代理端口" };
  const port = /^\d+$/.test(trimmed) ? Number(trimmed) : NaN;
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { error: "端口号需在 1 到 65535 之间" };
  return { port };
}

/** Puts a configuration the native side now runs with into this window's proxy store. */
export function applyProxyConfig(config: ProxyConfig) {
  const host = config.host || "127.0.0.1";
  useProxyStore.setState({
    proxyConfig: config,
    proxyHost: host,
    proxyPort: config.port ?? useProxyStore.getState().proxyPort,
    isProxyRunning: !!config.enabled,
    listenLocalOnly: host === "127.0.0.1",
  });
}

/**
 * Saves the configuration with the new port and restarts the proxy on it. Answers the error text
 * to show when a step fails (the store then keeps its old values); a bridge failure is thrown.
 */
export async function changeProxyPort(config: ProxyConfig, port: number): Promise<{ error?: string }> {
  const next: ProxyConfig = { ...config, port };
  const updated = await commands.updateConfig(next);
  if (updated.status !== "ok") return { error: updated.error || "保存代理端口失败" };
  const restarted = await commands.restartProxy();
  if (restarted.status !== "ok") return { error: restarted.error || "重启代理失败" };
  applyProxyConfig(next);
  if (isDesktopShell) void emit(PROXY_CONFIG_UPDATED_EVENT, next);
  return {};
}

/**
 * A listen-port field: validated, saved with a restart, and reset to the stored port after every
 * failure. `exceptionText` names what an unexpected failure shows.
 */
export function usePortField({ exceptionText }: { exceptionText(error: unknown): string }) {
  const port = useProxyStore((s) => s.proxyPort);
  const [text, setText] = useState(String(port));
  const [saving, setSaving] = useState(false);
  useEffect(() => setText(String(port)), [port]);

  const save = async () => {
    const config = useProxyStore.getState().proxyConfig;
    if (saving || !config) return;
    const current = useProxyStore.getState().proxyPort;
    const reset = () => setText(String(current));
    const parsed = parsePortText(text);
    if ("error" in parsed) {
      toast.error(parsed.error);
      reset();
      return;
    }
    if (parsed.port === current) {
      reset();
      return;
    }
    setSaving(true);
    try {
      const { error } = await changeProxyPort(config, parsed.port);
      if (error) {
        toast.error(error);
        reset();
      } else {
        setText(String(parsed.port));
        toast.success(`代理端口已更新为 ${parsed.port}`);
      }
    } catch (error) {
      console.error("更新端口失败:", error);
      toast.error(exceptionText(error));
      reset();
    } finally {
      setSaving(false);
    }
  };
  const unchanged = Number(text.trim()) === port;
  return { text, setText, saving, save, unchanged };
}
