// Folding one live session event into a draft of the store. Each event reads the items as the
// events before it left them (not as the page last rendered them).
import { normalizeMatchedRules } from "../../helpers";
import type { SessionDraft } from "./draft";
import {
  isConnectSessionLike,
  mergeTiming,
  mergeTimingDetail,
  type RequestPart,
  type ResponsePart,
  type SessionItem,
} from "./items";
import {
  connectionProcessCommand,
  connectionProcessId,
  connectionProcessName,
  mapRequestPart,
  mapResponsePart,
  parseHttpUrl,
  parseWholeNumber,
} from "./mapping";
import type {
  ConnectionAccepted,
  DataTransferred,
  RequestReceived,
  ResponseReceived,
  ServerConnected,
  SessionCompleted,
  SessionEvent,
  SessionStarted,
  TcpConnected,
  TlsHandshakeComplete,
} from "../../bindings/generated";
import { parseHostPort } from "../../helpers";

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const nonEmpty = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);
const firstNonBlank = (...values: unknown[]) =>
  values.find((value): value is string => typeof value === "string" && value.trim() !== "");
const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const isObject = (value: unknown): value is object => !!value && typeof value === "object" && !Array.isArray(value);

function connectionAccepted(draft: SessionDraft, d: ConnectionAccepted): void {
  const id = text(d.connection_id) ?? "";
  const clientAddr = text(d.client_addr) ?? "";
  const { host, port } = parseHostPort(clientAddr);
  const info = isObject(d.client_process_info) ? d.client_process_info : null;
  const timestamp = num(d.timestamp) ?? 0;
  draft.addConnection({
    id,
    connection_id: id,
    client_addr: clientAddr,
    clientIp: host,
    clientPort: port,
    protocol: text(d.protocol) ?? "",
    proxy_protocol: text(d.protocol) ?? "",
    clientProcessInfo: info,
    client_process_info: info,
    processIconPath: info?.icon_path ?? null,
    state: "Active",
    serverAddr: null,
    createdAt: timestamp,
    timestamp,
    closedAt: null,
    closeReason: null,
    closeReasonMessage: null,
  });
}

function sessionStarted(draft: SessionDraft, d: SessionStarted): void {
  const connection = draft.getConnection(text(d.connection_id));
  const method = nonEmpty(d.method);
  const url = nonEmpty(d.url);
  const parsed = parseHttpUrl(url);
  const protocol = text(d.protocol) ?? "";
  draft.addSession({
    id: text(d.session_id) ?? "",
    connectionId: text(d.connection_id),
    protocol: parsed ? parsed.protocol : protocol,
    protocolMsg: protocol,
    method,
    url,
    domain: parsed ? parsed.host : (text(d.server_addr) ?? ""),
    path: parsed ? parsed.pathname : "",
    time: num(d.timestamp),
    connection: connection ?? null,
    clientIp: connection?.clientIp ?? "",
    processName: connectionProcessCommand(connection),
    processId: connectionProcessId(connection),
    processIconPath: text(d.process_icon_path) ?? null,
    parentSessionId: text(d.parent_session_id) ?? null,
    streamId: num(d.stream_id) ?? null,
    serverAddr: text(d.server_addr) ?? "",
    ...(method && url ? { request: { method, url, headers: {} } } : {}),
  });
  if (parsed?.host) draft.flash({ kind: "entry", entry: { kind: "domain", value: parsed.host } });
  draft.flash({ kind: "entry", entry: { kind: "process", value: connectionProcessName(connection) } });
  draft.flash({ kind: "entry", entry: { kind: "device", value: connection?.clientIp } });
  draft.statsRefreshWanted = true;
}

function tcpConnected(draft: SessionDraft, d: TcpConnected): void {
  const id = text(d.session_id) ?? "";
  const item = draft.getSession(id);
  const dns = num(d.dns_ms) ?? 0;
  const connect = num(d.connect_duration_ms) ?? 0;
  const connectLike = isConnectSessionLike(item);
  const timing = { ...mergeTiming(item?.timing), dns_ms: dns, tcp_ms: connect };
  const detail = { ...mergeTimingDetail(item?.timingDetail, item?.time), dns_ms: dns, tcp_ms: connect };
  if (timing.total_ms <= 0 && connectLike) timing.total_ms = dns + connect;
  if ((detail.total_ms ?? 0) <= 0 && connectLike) detail.total_ms = dns + connect;
  draft.addSession({ id, timing, timingDetail: detail, durationMs: connectLike ? timing.total_ms : item?.durationMs });
}

function requestReceived(draft: SessionDraft, d: RequestReceived): void {
  const request = d.request;
  const parsed = parseHttpUrl(request.url);
  draft.addSession({
    id: text(d.session_id) ?? "",
    method: request.method,
    protocol: parsed ? parsed.protocol : null,
    path: parsed ? parsed.pathname : "",
    url: request.url,
    domain: parsed ? parsed.host : "",
    request: mapRequestPart(request),
  });
}

function connectDuration(item: SessionItem | undefined): number | null | undefined {
  if (!isConnectSessionLike(item)) return item?.durationMs;
  const total = item?.timing?.total_ms || item?.timingDetail?.total_ms;
  return total ? total : item?.durationMs;
}

function responseReceived(draft: SessionDraft, d: ResponseReceived): void {
  const id = text(d.session_id) ?? "";
  const response = d.response;
  draft.addSession({
    id,
    status: response.status_code,
    statusMessage: response.status_message ?? null,
    resourceType: response.body_type ?? null,
    durationMs: connectDuration(draft.getSession(id)),
    response: mapResponsePart(response, { streaming: response.is_streaming ?? false }),
  });
}

function dataTransferred(draft: SessionDraft, d: DataTransferred): void {
  const id = text(d.session_id) ?? "";
  const item = draft.getSession(id);
  if (!item || !isConnectSessionLike(item)) return;
  const response: ResponsePart = item.response ?? { headers: {}, statusCode: item.status ?? 0 };
  draft.addSession({ id, response: { ...response, bodySize: (num(d.bytes_sent) ?? 0) + (num(d.bytes_received) ?? 0) } });
}

function updateConnectionServer(draft: SessionDraft, sessionId: string, serverAddr: unknown): void {
  const address = typeof serverAddr === "string" ? serverAddr.trim() : "";
  if (!address) return;
  const connection = draft.getConnection(draft.getSession(sessionId)?.connectionId);
  if (connection) draft.addConnection({ ...connection, serverAddr: address });
}

function serverConnected(draft: SessionDraft, d: ServerConnected): void {
  const id = text(d.session_id) ?? "";
  draft.addSession({ id, serverAddr: nonEmpty(d.server_addr) ?? null, downstreamProxyAddr: nonEmpty(d.downstream_proxy_addr) ?? null });
  updateConnectionServer(draft, id, d.server_addr);
}

/**
 * A completion's request or response comes without the header maps its request and response events
 * already carried (only headers the completion itself set are sent): the part keeps the ones it has.
 */
function keepKnownHeaders<P extends RequestPart | ResponsePart>(part: P, known: P | null | undefined): P {
  if (!known) return part;
  const merged: P = { ...part };
  if (Object.keys(part.headers).length === 0) merged.headers = known.headers;
  const cookies = (value: RequestPart | ResponsePart) => (Array.isArray(value.setCookies) ? (value.setCookies as string[]) : []);
  if (cookies(part).length === 0 && cookies(known).length > 0) (merged as ResponsePart).setCookies = cookies(known);
  return merged;
}

function sessionCompleted(draft: SessionDraft, d: SessionCompleted): void {
  const id = text(d.session_id) ?? "";
  const rules = normalizeMatchedRules(d.matched_rules);
  if (rules.length) {
    draft.flash({ kind: "filters", keys: ["match_rules"] });
    draft.flash({ kind: "rules", ruleIds: rules.map((rule) => rule.rule_id) });
  }
  const item = draft.getSession(id);
  const connection = draft.getConnection(text(d.connection_id)) ?? item?.connection ?? undefined;
  const clientIp = firstNonBlank(d.client_ip, item?.clientIp, connection?.clientIp);
  const processName = firstNonBlank(d.process_name, item?.processName, connectionProcessName(connection));
  const processId =
    d.process_id !== undefined && d.process_id !== null
      ? parseWholeNumber(d.process_id)
      : (item?.processId ?? connectionProcessId(connection));

  const request = isObject(d.request) ? d.request : undefined;
  const responseRecord = isObject(d.response) ? d.response : undefined;
  const method = firstNonBlank(d.method, request?.method, item?.method);
  const url = firstNonBlank(d.url, request?.url, item?.url);
  const eventStatus = num(d.status_code);
  const status = eventStatus !== undefined && eventStatus > 0 ? eventStatus : (responseRecord?.status_code ?? item?.status);
  const time = item?.time ?? num(d.timestamp);
  const parsed = parseHttpUrl(url);
  const response: ResponsePart | null = responseRecord
    ? keepKnownHeaders(mapResponsePart(responseRecord, { streaming: false }), item?.response)
    : item?.response
      ? { ...item.response, isStreaming: false }
      : null;
  const timing = isObject(d.timing) ? d.timing : undefined;

  draft.addSession({
    id,
    connectionId: text(d.connection_id),
    method,
    url,
    domain: firstNonBlank(d.domain) ?? parsed?.host ?? "",
    path: parsed?.pathname ?? "",
    protocol: parsed?.protocol ?? "",
    protocolMsg: text(d.protocol),
    status,
    statusMessage: nonEmpty(d.status_message) ?? null,
    durationMs: timing?.total_ms,
    ttfb: timing?.ttfb_ms,
    timing: timing ?? null,
    timingDetail: isObject(d.timing_detail) ? d.timing_detail : null,
    ...(clientIp !== undefined ? { clientIp } : {}),
    ...(processName !== undefined ? { processName } : {}),
    ...(processId !== undefined && processId !== null ? { processId } : {}),
    clientPort: parseWholeNumber(d.client_port),
    processIconPath: firstNonBlank(d.process_icon_path, item?.processIconPath) ?? null,
    serverAddr: nonEmpty(d.server_addr) ?? null,
    downstreamProxyAddr: nonEmpty(d.downstream_proxy_addr) ?? null,
    tls: isObject(d.tls) ? d.tls : null,
    proxy: d.proxy ?? null,
    request: request ? keepKnownHeaders(mapRequestPart(request), item?.request) : null,
    response,
    resourceType: response?.bodyType ?? responseRecord?.body_type ?? null,
    matched_rules: Array.isArray(d.matched_rules) ? (d.matched_rules as SessionItem["matched_rules"]) : [],
    dns: isObject(d.dns) ? d.dns : null,
    isError: d.error === true,
    errmsg: nonEmpty(d.error_msg) ?? null,
    parentSessionId: text(d.parent_session_id) ?? null,
    streamId: num(d.stream_id) ?? null,
    time,
  });
  updateConnectionServer(draft, id, d.server_addr);
  if (parsed?.host) draft.flash({ kind: "entry", entry: { kind: "domain", value: parsed.host } });
  draft.flash({ kind: "entry", entry: { kind: "process", value: text(d.process_name) } });
  draft.flash({ kind: "entry", entry: { kind: "device", value: text(d.client_ip) } });
  draft.statsRefreshWanted = true;
}

function tlsHandshakeComplete(draft: SessionDraft, d: TlsHandshakeComplete): void {
  draft.addSession({ id: text(d.session_connect_id) ?? "", tls: isObject(d.tls) ? { ...d.tls } : null });
}

type EventData<K extends SessionEvent["type"]> = Extract<SessionEvent, { type: K }>["data"];
type Handlers = { [K in SessionEvent["type"]]?: (draft: SessionDraft, data: EventData<K>) => void };

const HANDLERS: Handlers = {
  ConnectionAccepted: connectionAccepted,
  SessionStarted: sessionStarted,
  TlsHandshakeComplete: tlsHandshakeComplete,
  TcpConnected: tcpConnected,
  RequestReceived: requestReceived,
  ResponseReceived: responseReceived,
  DataTransferred: dataTransferred,
  ServerConnected: serverConnected,
  SessionCompleted: sessionCompleted,
};

/** Applies one event; kinds the list does not show (closed connections, DNS, ...) are ignored. */
export function applySessionEvent(draft: SessionDraft, event: SessionEvent): void {
  const handler = HANDLERS[event.type] as ((draft: SessionDraft, data: SessionEvent["data"]) => void) | undefined;
  if (handler && isObject(event.data)) handler(draft, event.data);
}
