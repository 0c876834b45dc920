// Building the store's items from native records: stored session summaries, connections and the
// request and response parts that live events and stored sessions share.
import { normalizeMatchedRules, parseHostPort, parseSessionUrlParts } from "../../helpers";
import type {
  Connection,
  ProcessInfo,
  RequestInfo,
  ResponseInfo,
  ResponseSslInfo as NativeResponseSslInfo,
  SessionSummary,
  StatItem,
} from "../../bindings/generated";
import {
  normalizeCloseReason,
  normalizeDnsSource,
  normalizeDomain,
  type BodyFields,
  type ConnectionItem,
  type RequestPart,
  type ResponsePart,
  type ResponseSslInfo,
  type SessionItem,
} from "./items";

const textOrNull = (value: unknown) => (typeof value === "string" ? value : null);
const nonEmpty = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
const firstNonBlank = (...values: unknown[]) =>
  values.find((value): value is string => typeof value === "string" && value.trim() !== "");

export function parseWholeNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isInteger(value) ? value : null;
  if (typeof value !== "string" || !/^\s*-?\d+\s*$/.test(value)) return null;
  return Number.parseInt(value, 10);
}

/** The scheme, host and path of an absolute http(s) URL; none for anything else. */
export function parseHttpUrl(url: unknown): { protocol: string; host: string; pathname: string; search: string } | undefined {
  if (typeof url !== "string" || !url.startsWith("http")) return undefined;
  try {
    const parsed = new URL(url);
    return { protocol: parsed.protocol.replace(/:$/, ""), host: parsed.hostname, pathname: parsed.pathname, search: parsed.search };
  } catch {
    return undefined;
  }
}

export function mapResponseSslInfo(ssl: NativeResponseSslInfo | null | undefined): ResponseSslInfo | null {
  if (!ssl || typeof ssl !== "object") return null;
  return {
    encrypted: ssl.encrypted === true,
    reason: textOrNull(ssl.reason),
    domain: textOrNull(ssl.domain),
    clientIp: textOrNull(ssl.client_ip),
    clientScope: textOrNull(ssl.client_scope),
  };
}

function bodyFields(record: RequestInfo | ResponseInfo): BodyFields {
  return {
    headers: record.headers ?? {},
    body: record.body ?? undefined,
    bodyPath: record.body_storage ?? null,
    bodyType: record.body_type ?? null,
    bodyTruncated: record.body_truncated ?? false,
    bodySize: record.body_size ?? null,
  };
}

export function mapRequestPart(request: RequestInfo, keepNativeFields = false): RequestPart {
  return { ...(keepNativeFields ? request : {}), method: request.method, url: request.url, ...bodyFields(request) };
}

export function mapResponsePart(response: ResponseInfo, options: { keepNativeFields?: boolean; streaming?: boolean } = {}): ResponsePart {
  const part: ResponsePart = {
    ...(options.keepNativeFields ? response : {}),
    ...bodyFields(response),
    statusCode: response.status_code,
    message: response.status_message ?? null,
    setCookies: response.set_cookies ?? [],
    responseCancelled: response.response_cancelled ?? false,
    ssl: mapResponseSslInfo(response.ssl),
  };
  if (options.streaming !== undefined) part.isStreaming = options.streaming;
  return part;
}

const processNameOf = (info: ProcessInfo | null | undefined) => firstNonBlank(info?.name) ?? "";
const processCommandOf = (info: ProcessInfo | null | undefined) => firstNonBlank(info?.command) ?? "";
const processIdOf = (info: ProcessInfo | null | undefined) => (typeof info?.pid === "number" ? info.pid : null);

export const connectionProcessName = (connection: ConnectionItem | null | undefined) =>
  processNameOf(connection?.clientProcessInfo);
export const connectionProcessCommand = (connection: ConnectionItem | null | undefined) =>
  processCommandOf(connection?.clientProcessInfo);
export const connectionProcessId = (connection: ConnectionItem | null | undefined) =>
  processIdOf(connection?.clientProcessInfo);

export function connectionItemFromRecord(record: Connection): ConnectionItem {
  const { host, port } = parseHostPort(record.client_addr);
  const info = record.client_process_info ?? null;
  return {
    id: record.id,
    connection_id: record.id,
    client_addr: record.client_addr,
    clientIp: host,
    clientPort: port,
    protocol: record.protocol,
    proxy_protocol: record.protocol,
    state: record.state === "Completed" ? "Completed" : "Active",
    serverAddr: record.server_addr ?? null,
    createdAt: record.created_at,
    timestamp: record.created_at,
    closedAt: record.closed_at ?? null,
    closeReason: normalizeCloseReason(record.close_reason),
    closeReasonMessage: record.close_reason_message ?? null,
    clientProcessInfo: info,
    client_process_info: info,
    processIconPath: info?.icon_path ?? null,
  };
}

export function sessionItemFromSummary(summary: SessionSummary, connection: ConnectionItem | undefined): SessionItem {
  const url = parseHttpUrl(summary.url);
  const dnsSource = normalizeDnsSource(summary.dns_source);
  const clientPort = parseWholeNumber(summary.client_port) ?? parseWholeNumber(connection?.clientPort);
  const timing = summary.timing ?? {};
  return {
    ...summary,
    id: summary.id,
    unread: false,
    connectionId: summary.connection_id,
    connection: connection ?? null,
    domain: summary.domain ? normalizeDomain(summary.domain) : summary.domain,
    path: url ? url.pathname + url.search : "",
    matched_rules: normalizeMatchedRules(summary.matched_rules),
    dns: dnsSource
      ? { domain: summary.domain ?? "", ip: summary.server_ip ?? "", duration_ms: timing.dns_ms ?? 0, source: dnsSource }
      : null,
    clientIp: summary.client_ip?.trim() || connection?.clientIp.trim() || "",
    clientPort,
    processName:
      firstNonBlank(summary.process_name) ??
      (connectionProcessName(connection) || connectionProcessCommand(connection)),
    processId: parseWholeNumber(summary.process_id) ?? connectionProcessId(connection),
    processIconPath: summary.process_icon_path ?? null,
    method: summary.method,
    url: summary.url,
    protocol: summary.protocol,
    protocolMsg: summary.protocol,
    durationMs: timing.total_ms ?? null,
    status: summary.status_code,
    ttfb: timing.ttfb_ms ?? null,
    resourceType: summary.resource_type ?? null,
    time: summary.created_at,
    isError: summary.error,
    errmsg: nonEmpty(summary.error_msg),
    pinned: summary.is_pinned,
    saved: summary.is_important,
    notes: summary.note ?? null,
    colors: summary.colors ?? null,
    request: summary.request ? mapRequestPart(summary.request, true) : null,
    response: summary.response ? mapResponsePart(summary.response, { keepNativeFields: true }) : null,
  };
}

export interface LoadedSessionStats {
  colorsStats: StatItem[];
  urlProtocolStats: StatItem[];
  urlPathStats: StatItem[];
  urlPortStats: StatItem[];
}

function countInOrder(values: Iterable<string>): StatItem[] {
  const counts = new Map<string, number>();
  for (const value of values) counts.set(value, (counts.get(value) ?? 0) + 1);
  return [...counts].map(([value, count]) => ({ value, label: value, count }));
}

/** Counts over the loaded items of colours and of the URL protocol, path and port. */
interface ItemStatsParts {
  colour: string;
  protocol: string;
  path: string;
  port: string;
}

// What an item adds to the loaded statistics, kept per item: the statistics are counted again at
// every change of the list, and under live traffic that is many times a second over up to 2,000
// items, while an item changes (and is replaced by a new object) only when its session does.
const itemStatsParts = new WeakMap<SessionItem, ItemStatsParts>();

// The parts of a URL, kept by what they are read from: each event of a session makes a new item with
// the same URL, and under load most sessions share a few URLs. Emptied when it grows past its bound.
type UrlStatsParts = Pick<ItemStatsParts, "protocol" | "path" | "port">;
const MAX_KEPT_URL_PARTS = 4096;
const urlStatsParts = new Map<string, UrlStatsParts>();

function urlPartsOf(item: SessionItem): UrlStatsParts {
  const key = `${item.protocol ?? ""}\n${item.domain ?? ""}\n${item.path ?? ""}\n${item.url ?? ""}`;
  let parts = urlStatsParts.get(key);
  if (!parts) {
    const url = parseSessionUrlParts({ url: item.url, protocol: item.protocol, domain: item.domain, path: item.path });
    parts = { protocol: url.protocol, path: url.path, port: url.port };
    if (urlStatsParts.size >= MAX_KEPT_URL_PARTS) urlStatsParts.clear();
    urlStatsParts.set(key, parts);
  }
  return parts;
}

function statsPartsOf(item: SessionItem): ItemStatsParts {
  let parts = itemStatsParts.get(item);
  if (!parts) {
    parts = { colour: typeof item.colors === "string" ? item.colors.trim() : "", ...urlPartsOf(item) };
    itemStatsParts.set(item, parts);
  }
  return parts;
}

export function computeLoadedSessionStats(items: readonly SessionItem[]): LoadedSessionStats {
  const colors: string[] = [];
  const protocols: string[] = [];
  const paths: string[] = [];
  const ports: string[] = [];
  for (const item of items) {
    const parts = statsPartsOf(item);
    if (parts.colour) colors.push(parts.colour);
    if (parts.protocol) protocols.push(parts.protocol);
    if (parts.path) paths.push(parts.path);
    if (parts.port) ports.push(parts.port);
  }
  return {
    colorsStats: countInOrder(colors),
    urlProtocolStats: countInOrder(protocols),
    urlPathStats: countInOrder(paths),
    urlPortStats: countInOrder(ports),
  };
}
