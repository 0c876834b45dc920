// The external (upstream) proxy as the page's form holds it, and its host lists.
import type { BypassMode, DomainPattern, DownstreamConfig, DownstreamRuleStore } from "../../../bindings/generated";
import { patternText, type BypassPageMode } from "./bypass";

export interface DownstreamForm {
  enabled: boolean;
  mode: "http" | "socks5";
  host: string;
  port: string;
  username: string;
  password: string;
  forceDownstreamDns: boolean;
  /** Certificate checks of an HTTPS upstream are skipped only when the user turns this on. */
  tlsInsecure: boolean;
}

export const createDefaultDownstreamConfig = (): DownstreamForm => ({
  enabled: false,
  mode: "http",
  host: "127.0.0.1",
  port: "7890",
  username: "",
  password: "",
  forceDownstreamDns: false,
  tlsInsecure: false,
});

export function formFromConfig(proxy: Partial<DownstreamConfig> | null | undefined): DownstreamForm {
  if (!proxy) return createDefaultDownstreamConfig();
  return {
    enabled: proxy.enabled ?? false,
    mode: proxy.proxy_type === "Socks5" ? "socks5" : "http",
    host: proxy.host ?? "",
    port: proxy.port ? String(proxy.port) : "",
    username: proxy.auth?.username ?? "",
    password: proxy.auth?.password ?? "",
    forceDownstreamDns: proxy.force_downstream_dns ?? false,
    tlsInsecure: proxy.tls_insecure ?? false,
  };
}

export function configFromForm(form: DownstreamForm): DownstreamConfig {
  const port = Number.parseInt(form.port, 10);
  return {
    proxy_type: form.mode === "socks5" ? "Socks5" : "Http",
    host: form.host,
    port: Number.isFinite(port) ? port : 0,
    auth: form.username || form.password ? { username: form.username, password: form.password } : null,
    tls_insecure: form.tlsInsecure,
    force_downstream_dns: form.forceDownstreamDns,
    enabled: form.enabled,
  };
}

/** The port the user typed: an error text, or the port. */
export function parsePortInput(text: string): { error: string } | { port: number } {
  const trimmed = text.trim();
  if (!trimmed) return { error: "请输入外部代理端口" };
  const match = /^[+-]?\d+/.exec(trimmed);
  const port = match ? Number.parseInt(match[0], 10) : Number.NaN;
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { error: "端口号需在 1 到 65535 之间" };
  return { port };
}

/** Pieces split at newlines and commas, trimmed, blanks and case-insensitive repeats dropped. */
export function parseList(text: string): string[] {
  const seen = new Set<string>();
  const pieces: string[] = [];
  for (const raw of text.split(/[\n,]/)) {
    const piece = raw.trim();
    if (!piece || seen.has(piece.toLowerCase())) continue;
    seen.add(piece.toLowerCase());
    pieces.push(piece);
  }
  return pieces;
}

export function stringToDomainPattern(text: string): DomainPattern {
  if (text.startsWith("*.") && text.endsWith(".*")) return { WildcardSuffix: text };
  if (text.startsWith("*.")) return { Wildcard: text };
  return { Exact: text };
}

export function convertToBackendMode(mode: BypassPageMode, list: readonly string[]): BypassMode {
  if (mode === "whitelist") return { Whitelist: list.map(stringToDomainPattern) };
  if (mode === "blacklist") return { Blacklist: list.map(stringToDomainPattern) };
  return "Disabled";
}

export function listsFromStore(store: Partial<DownstreamRuleStore> | null | undefined) {
  const mode: BypassPageMode = store?.mode === "Whitelist" ? "whitelist" : store?.mode === "Blacklist" ? "blacklist" : "disabled";
  return {
    mode,
    whitelist: (store?.whitelist ?? []).map(patternText),
    blacklist: (store?.blacklist ?? []).map(patternText),
  };
}

export const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((item, i) => item === b[i]);
