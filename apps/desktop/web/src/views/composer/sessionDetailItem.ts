// A stored session's full detail as an item of the session store, for views outside the list.
import type { RequestInfo, ResponseInfo, SessionDetailResponse, StageTiming, TlsInfo, DnsResult } from "../../bindings/generated";
import { mapRequestPart, mapResponsePart, parseHttpUrl, parseWholeNumber } from "../../stores/sessions/mapping";
import type { SessionItem } from "../../stores/sessions/items";

type StoredResponse = ResponseInfo & { body_type?: string | null };

const hasEntries = (headers: Record<string, string> | null | undefined): headers is Record<string, string> =>
  !!headers && Object.keys(headers).length > 0;

// A stored body is fetched on demand; the detail says only whether there is one.
const storedBodyType = (present: boolean) => (present ? "file" : null);

/** The request record, else one made of what the stored detail carries at its top level. */
function requestOf(detail: SessionDetailResponse): RequestInfo {
  const part = detail.request as RequestInfo | null;
  if (part) return hasEntries(part.headers) || !hasEntries(detail.request_headers) ? part : { ...part, headers: detail.request_headers };
  return { method: detail.method, url: detail.url, headers: detail.request_headers ?? {}, body_type: storedBodyType(detail.has_request_body) } as RequestInfo;
}

/** The response record, else one made of the top-level fields; none when no response was had. */
function responseOf(detail: SessionDetailResponse): StoredResponse | null {
  const part = detail.response as StoredResponse | null;
  if (part) return hasEntries(part.headers) || !hasEntries(detail.response_headers) ? part : { ...part, headers: detail.response_headers };
  if (!detail.status_code && !hasEntries(detail.response_headers) && !detail.has_response_body) return null;
  return { status_code: detail.status_code, headers: detail.response_headers ?? {}, body_type: storedBodyType(detail.has_response_body) } as StoredResponse;
}

export function mapSessionDetailToItem(detail: SessionDetailResponse): SessionItem {
  const url = parseHttpUrl(detail.url);
  // The stored detail keeps the headers beside its request and response records, or without them.
  const response = responseOf(detail);
  const request = requestOf(detail);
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
    resourceType: (detail.response as StoredResponse | null)?.body_type ?? null,
    // Kestrow stores creation times in milliseconds already, as the list does.
    time: detail.created_at,
    timingDetail: detail.timing_detail as Partial<StageTiming> | null,
    request: mapRequestPart(request),
    response: response ? mapResponsePart(response) : null,
  };
}
