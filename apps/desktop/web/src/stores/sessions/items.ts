// The session store's records of sessions and client connections, and the small rules that
// hold for them wherever they are built (live events, stored pages).
import type { DnsResult, ProcessInfo, StageTiming, Timing, TlsInfo } from "../../bindings/generated";
import type { MatchedRule } from "../../helpers";

export const MAX_SESSIONS_IN_MEMORY = 2000;
export const MAX_CONNECTIONS_IN_MEMORY = 500;
export const MAX_INLINE_BODY_BYTES = 65536;
export const FIRST_PAGE = 1;
export const PAGE_SIZE = 200;

export interface ResponseSslInfo {
  encrypted: boolean;
  reason: string | null;
  domain: string | null;
  clientIp: string | null;
  clientScope: string | null;
}

/** What request and response parts both hold of their body. */
export interface BodyFields {
  headers: Record<string, string>;
  body?: unknown;
  rawBody?: unknown;
  bodyPath?: string | null;
  bodyType?: string | null;
  bodyTruncated?: boolean;
  bodySize?: number | null;
}

export interface RequestPart extends BodyFields {
  method?: string;
  url?: string;
  [key: string]: unknown;
}

export interface ResponsePart extends BodyFields {
  statusCode?: number;
  message?: string | null;
  setCookies?: string[];
  isStreaming?: boolean;
  responseCancelled?: boolean;
  ssl?: ResponseSslInfo | null;
  [key: string]: unknown;
}

export interface ConnectionItem {
  id: string;
  connection_id: string;
  client_addr: string;
  clientIp: string;
  clientPort: string;
  protocol: string;
  proxy_protocol: string;
  state: "Active" | "Completed";
  serverAddr?: string | null;
  createdAt: number;
  timestamp: number;
  closedAt?: number | null;
  closeReason?: string | null;
  closeReasonMessage?: string | null;
  clientProcessInfo?: ProcessInfo | null;
  client_process_info?: ProcessInfo | null;
  processIconPath?: string | null;
}

/** One recorded exchange as the page holds it; stored items also keep the native summary's keys. */
export interface SessionItem {
  id: string;
  connectionId?: string;
  connection?: ConnectionItem | null;
  parentSessionId?: string | null;
  streamId?: number | null;
  unread?: boolean;
  method?: string;
  url?: string;
  domain?: string;
  path?: string;
  protocol?: string | null;
  protocolMsg?: string;
  status?: number;
  statusMessage?: string | null;
  time?: number;
  durationMs?: number | null;
  ttfb?: number | null;
  timing?: Partial<Timing> | null;
  timingDetail?: Partial<StageTiming> | null;
  clientIp?: string;
  clientPort?: number | null;
  processName?: string;
  processId?: number | null;
  processIconPath?: string | null;
  serverAddr?: string | null;
  downstreamProxyAddr?: string | null;
  tls?: TlsInfo | null;
  proxy?: unknown;
  dns?: DnsResult | null;
  matched_rules?: MatchedRule[];
  resourceType?: string | null;
  isError?: boolean;
  errmsg?: string | null;
  pinned?: boolean;
  saved?: boolean;
  notes?: string | null;
  colors?: string | null;
  request?: RequestPart | null;
  response?: ResponsePart | null;
  [key: string]: unknown;
}

/** A partial item: every field but the id may be left out; a field given as undefined clears it. */
export type SessionUpdate = Partial<SessionItem> & { id: string };

const isBlankText = (value: unknown) => typeof value !== "string" || value.trim() === "";

export function isSessionSaved(item: Pick<SessionItem, "saved" | "notes" | "colors">): boolean {
  return item.saved === true || !isBlankText(item.notes) || !isBlankText(item.colors);
}

export function isSessionUnsaved(item: Pick<SessionItem, "saved" | "notes" | "colors">): boolean {
  return !isSessionSaved(item);
}

export function isConnectSessionLike(item: Pick<SessionItem, "method" | "protocol" | "protocolMsg"> | undefined): boolean {
  if (!item) return false;
  const upper = (value: unknown) => (typeof value === "string" ? value.toUpperCase() : "");
  return (
    upper(item.method) === "CONNECT" ||
    upper(item.protocol) === "CONNECT" ||
    upper(item.protocolMsg).includes("CONNECT")
  );
}

/** A host as the lists group it: brackets and a trailing port dropped, a bare IPv6 address kept. */
export function normalizeDomain(text: string | null | undefined): string {
  const trimmed = (text ?? "").trim();
  if (!trimmed) return "";
  if (trimmed.startsWith("[")) {
    const close = trimmed.indexOf("]");
    if (close > 0) return trimmed.slice(1, close);
  }
  const colons = trimmed.split(":").length - 1;
  if (colons === 1) {
    const match = /^(.*):(\d+)$/.exec(trimmed);
    if (match) return match[1] ?? "";
  }
  return trimmed;
}

const DNS_SOURCES: Record<string, DnsResult["source"]> = {
  system_resolver: "system_resolver",
  global_config: "global_config",
  rule: "rule",
  SystemResolver: "system_resolver",
  GlobalConfig: "global_config",
  Rule: "rule",
};

export function normalizeDnsSource(value: unknown): DnsResult["source"] | undefined {
  return typeof value === "string" ? DNS_SOURCES[value] : undefined;
}

export function normalizeCloseReason(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === "string") return value;
  if (typeof value === "object" && value && "Error" in value) return "Error";
  return "Unknown";
}

const TIMING_KEYS = [
  "timestamp_accepted_ms",
  "timestamp_mitm_cert_ready_ms",
  "timestamp_upstream_connect_start_ms",
  "timestamp_upstream_connected_ms",
  "timestamp_tls_handshake_start_ms",
  "timestamp_tls_handshake_end_ms",
  "dns_ms",
  "tcp_ms",
  "tls_ms",
  "ttfb_ms",
  "download_ms",
  "total_ms",
] as const;

export const EMPTY_TIMING: Timing = Object.freeze(Object.fromEntries(TIMING_KEYS.map((key) => [key, 0])) as unknown as Timing);

export function mergeTiming(timing: Partial<Timing> | null | undefined): Timing {
  return { ...EMPTY_TIMING, ...(timing ?? {}) };
}

const numberOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

export function mergeTimingDetail(detail: Partial<StageTiming> | null | undefined, time: number | undefined): StageTiming {
  const d = detail ?? {};
  return {
    dns_ms: numberOr(d.dns_ms, 0),
    tcp_ms: numberOr(d.tcp_ms, 0),
    tls_ms: numberOr(d.tls_ms, 0),
    ttfb_ms: numberOr(d.ttfb_ms, 0),
    download_ms: numberOr(d.download_ms, 0),
    total_ms: numberOr(d.total_ms, 0),
    started_at_ms: numberOr(d.started_at_ms, numberOr(time, 0)),
    completed_at_ms: numberOr(d.completed_at_ms, 0),
    tcp_started_at_ms: numberOr(d.tcp_started_at_ms, 0),
    tcp_completed_at_ms: numberOr(d.tcp_completed_at_ms, 0),
    tls_started_at_ms: numberOr(d.tls_started_at_ms, 0),
    tls_completed_at_ms: numberOr(d.tls_completed_at_ms, 0),
  };
}

const utf8 = new TextEncoder();

/** Bytes of an inline body: UTF-8 length of a text, length of a byte array or a list of byte values. */
export function estimateBodyBytes(body: unknown): number {
  if (typeof body === "string") return utf8.encode(body).length;
  if (body instanceof Uint8Array || body instanceof ArrayBuffer) return body.byteLength;
  if (Array.isArray(body)) return body.length;
  return 0;
}

export function pruneDetailBody<P extends RequestPart | ResponsePart>(part: P | null | undefined, isSelected: boolean): P | null | undefined {
  if (!part || part.body === undefined || part.body === null) return part;
  const size = typeof part.bodySize === "number" ? part.bodySize : estimateBodyBytes(part.body);
  if (isSelected && size <= MAX_INLINE_BODY_BYTES) return part;
  const { body: _body, rawBody: _raw, ...rest } = part;
  return rest as P;
}

/** The item without inline bodies it may not keep; the same object when nothing changed. */
export function pruneItemBodies(item: SessionItem, selectedId: string | undefined): SessionItem {
  const selected = item.id === selectedId;
  const request = pruneDetailBody(item.request, selected);
  const response = pruneDetailBody(item.response, selected);
  if (request === item.request && response === item.response) return item;
  return { ...item, request, response };
}

export function pruneSessionBodies(items: SessionItem[], selectedId: string | undefined): SessionItem[] {
  let changed = false;
  const pruned = items.map((item) => {
    const next = pruneItemBodies(item, selectedId);
    if (next !== item) changed = true;
    return next;
  });
  return changed ? pruned : items;
}

/** The connection list bounded: every open connection, then the most recently closed ones. */
export function boundConnections(items: ConnectionItem[]): ConnectionItem[] {
  if (items.length <= MAX_CONNECTIONS_IN_MEMORY) return items;
  const open = items.filter((c) => c.closedAt === null || c.closedAt === undefined);
  const closed = items.filter((c) => c.closedAt !== null && c.closedAt !== undefined);
  if (closed.length === 0) return items.slice(items.length - MAX_CONNECTIONS_IN_MEMORY);
  const room = Math.max(0, MAX_CONNECTIONS_IN_MEMORY - open.length);
  const kept = [...closed].sort((a, b) => (b.closedAt ?? 0) - (a.closedAt ?? 0)).slice(0, room);
  return [...open, ...kept];
}
