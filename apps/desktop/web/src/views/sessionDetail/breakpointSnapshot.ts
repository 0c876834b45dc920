// A held session's record is written when its exchange moves on; until then the hit carries the
// request (or response) as it stands at the breakpoint, and the detail panel shows that.
import type { HeaderEntry } from "../../bindings/generated";
import type { BreakpointHit } from "../../stores/breakpointStore";
import type { SessionItem } from "../../stores/sessions/items";

const headerRecord = (entries: readonly HeaderEntry[]) => Object.fromEntries(entries.map((entry) => [entry.name, entry.value]));

const hasHeaders = (headers: Record<string, string> | undefined) => !!headers && Object.keys(headers).length > 0;

/** The session with the parts its hit carries, where the session has none of its own yet. */
export function withBreakpointSnapshot(item: SessionItem, hit: BreakpointHit | undefined): SessionItem {
  if (!hit) return item;
  let shown = item;
  const request = hit.request;
  if (request && !hasHeaders(item.request?.headers)) {
    shown = {
      ...shown,
      request: {
        ...item.request,
        method: request.method,
        url: request.url,
        headers: headerRecord(request.headers),
        body: request.body_text ?? request.body ?? undefined,
        bodySize: request.body_size,
      },
    };
  }
  const response = hit.response;
  if (response && !hasHeaders(item.response?.headers)) {
    shown = {
      ...shown,
      response: {
        ...item.response,
        statusCode: response.status_code,
        message: response.status_message,
        headers: headerRecord(response.headers),
        body: response.body_text ?? response.body ?? undefined,
        bodySize: response.body_size,
      },
    };
  }
  return shown;
}
