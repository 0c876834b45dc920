// The upstream proxy a matched request leaves through, with optional Basic credentials.
import { Badge, Flex, Select, Switch } from "@radix-ui/themes";
import type { UpstreamProxyAction } from "../../model/types";
import { CommitTextField, leadingInteger } from "./CommitFields";
import { FormField } from "../FormField";
import { Section } from "./StageEditors";

export const PROTOCOL_OPTIONS: Array<{ label: string; value: UpstreamProxyAction["proxyType"] }> = [
  { label: "HTTP", value: "Http" },
  { label: "HTTPS", value: "Https" },
  { label: "SOCKS5", value: "Socks5" },
];

export const formatProxyTypeLabel = (type: string) => PROTOCOL_OPTIONS.find((option) => option.value === type)?.label ?? type.toUpperCase();
export const formatProxyScheme = (type: string) => (type === "Socks5" ? "socks5" : type === "Https" ? "https" : "http");

const EXAMPLE_HOST = "proxy.internal.example";

/** The port text as stored: clamped to 1..65535, 1 for nothing. */
export function upstreamPortFromText(text: string): number {
  return Math.min(65535, Math.max(1, leadingInteger(text) ?? 1));
}

export function UpstreamProxyEditor({ action, onChange, readOnly }: { action: UpstreamProxyAction; onChange(action: UpstreamProxyAction): void; readOnly?: boolean }) {
  const proxyType = action.proxyType ?? "Http";
  const host = action.host ?? "";
  const port = action.port ?? 8080;
  const auth = action.auth ?? undefined;
  const setAuth = (patch: Partial<{ username: string; password: string }>) =>
    onChange({ ...action, auth: { username: auth?.username ?? "", password: auth?.password ?? "", ...patch } });
  return (
    <Flex direction="column" gap="3" data-testid="upstream-proxy-editor">
      <Flex gap="3" wrap="wrap">
        <FormField label="代理协议">
          <Select.Root size="1" value={proxyType} disabled={readOnly} onValueChange={(value) => onChange({ ...action, proxyType: value as UpstreamProxyAction["proxyType"] })}>
            <Select.Trigger data-testid="upstream-type" />
            <Select.Content>
              {PROTOCOL_OPTIONS.map((option) => (
                <Select.Item key={option.value} value={option.value}>
                  {option.label}
                </Select.Item>
              ))}
            </Select.Content>
          </Select.Root>
        </FormField>
        <FormField label="代理域名 / IP">
          <CommitTextField value={host} placeholder={EXAMPLE_HOST} disabled={readOnly} testId="upstream-host" onCommit={(text) => onChange({ ...action, host: text.trim() })} />
        </FormField>
        <FormField label="端口">
          <CommitTextField value={String(port)} placeholder="8080" disabled={readOnly} testId="upstream-port" onCommit={(text) => onChange({ ...action, port: upstreamPortFromText(text) })} />
        </FormField>
      </Flex>
      <Section title="代理认证" note="当上游代理需要 Basic 用户名密码时开启。">
        <Flex direction="column" gap="2">
          <Switch
            size="1"
            checked={!!auth}
            disabled={readOnly}
            data-testid="upstream-auth"
            onCheckedChange={(on) => {
              if (on) onChange({ ...action, auth: auth ?? { username: "", password: "" } });
              else {
                const { auth: _auth, ...rest } = action;
                onChange(rest as UpstreamProxyAction);
              }
            }}
          />
          {auth && (
            <Flex gap="3">
              <FormField label="用户名">
                <CommitTextField value={auth.username ?? ""} placeholder="proxy-user" disabled={readOnly} testId="upstream-username" onCommit={(username) => setAuth({ username })} />
              </FormField>
              <FormField label="密码">
                <CommitTextField type="password" value={auth.password ?? ""} placeholder="••••••••" disabled={readOnly} testId="upstream-password" onCommit={(password) => setAuth({ password })} />
              </FormField>
            </Flex>
          )}
        </Flex>
      </Section>
      <Section title="TLS 校验" note="HTTPS 代理证书异常时可临时关闭严格校验，仅建议用于测试环境。">
        <Flex direction="column" gap="2">
          <Switch size="1" checked={!!action.tlsInsecure} disabled={readOnly || proxyType !== "Https"} data-testid="upstream-tls" onCheckedChange={(tlsInsecure) => onChange({ ...action, tlsInsecure })} />
          <Flex gap="2" wrap="wrap">
            <Badge variant="soft">协议: {formatProxyTypeLabel(proxyType)}</Badge>
            <Badge variant="soft">Host: {host || EXAMPLE_HOST}</Badge>
            <Badge variant="soft">Port: {port}</Badge>
          </Flex>
        </Flex>
      </Section>
    </Flex>
  );
}
