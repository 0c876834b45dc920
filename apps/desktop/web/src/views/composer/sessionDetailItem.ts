// A stored session's full detail as an item of the session store, for views outside the list.
import type { RequestInfo, ResponseInfo, SessionDetailResponse, StageTiming, TlsInfo, DnsResult } from "../../bindings/generated";
import { mapRequestPart, mapResponsePart, parseHttpUrl, parseWholeNumber } from "../../stores/sessions/mapping";
import type { SessionItem } from "../../stores/sessions/items";

/** The nested part's headers when it has any, else the ones the detail carries at its top level. */
function withHeaders<T extends { headers?: Record<string, string> | null }>(part: T | null, topLevel: Record<string, string> | null | undefined): T | null {
  if (!part) return part;
  if (part.headers && Object.keys(part.headers).length) return part;
  return topLevel && Object.keys(topLevel).length ? { ...part, headers: topLevel } : part;
}

export function mapSessionDetailToItem(detail: SessionDetailResponse): SessionItem {
  const url = parseHttpUrl(detail.url);
  // The stored detail keeps the headers beside its request and response records, not in them.
  const response = withHeaders(detail.response as (ResponseInfo & { body_type?: string | null }) | null, detail.response_headers);
  const request = withHeaders(detail.request as RequestInfo | null, detail.request_headers);
  return {
    id: detail.id,
    method: detail.method,
    url: detail.url,
    timing: detail.timing,
    tls: detail.tls as TlsInfo | null,
    proxy: detail.proxy,
    dns: detail.dns as DnsResult | null,
    connectionId: detail.connection_id,
    domain: url?.host ?? "",
    path: url ? url.pathname + url.search : "",
    clientIp: detail.client_ip ?? "",
    clientPort: parseWholeNumber(detail.client_port),
    processName: detail.process_name ?? "",
    processId: parseWholeNumber(detail.process_id),
    protocol: detail.protocol,
    protocolMsg: detail.protocol,
    durationMs: detail.timing?.total_ms ?? 0,
    status: detail.status_code,
    statusMessage: response?.status_message ?? null,
    ttfb: detail.timing?.ttfb_ms ?? null,
    resourceType: response?.body_type ?? null,
    // Kestrow stores creation times in milliseconds already, as the list does.
    time: detail.created_at,
    timingDetail: detail.timing_detail as Partial<StageTiming> | null,
    request: request ? mapRequestPart(request) : null,
    response: response ? mapResponsePart(response) : null,
  };
}
