// What a session's request aims at, as the quick rules and the temporary breakpoint rule match it.
import type { SessionItem } from "../../stores/sessionStore";

export interface ExactMatcher {
  type: "exact";
  value: string;
}

export interface RequestTarget {
  url: string;
  method: string;
  host: string | undefined;
  path: string;
  query: Record<string, ExactMatcher> | undefined;
}

export const sessionUrl = (session: SessionItem) => session.request?.url || session.url || "";

export const sessionMethod = (session: SessionItem) => (session.request?.method || session.method || "GET").toUpperCase();

function parse(url: string): URL | undefined {
  try {
    return new URL(url);
  } catch {
    return undefined;
  }
}

/** The host without port: the URL's, else the session's domain; undefined when there is none. */
export function sessionHost(session: SessionItem): string | undefined {
  const parsed = parse(sessionUrl(session)) ?? parse(session.url ?? "");
  const host = parsed?.hostname || (session.domain ?? "").replace(/:\d+$/, "");
  return host.trim() || undefined;
}

export function requestTarget(session: SessionItem): RequestTarget {
  const url = sessionUrl(session);
  const parsed = parse(url);
  // Only the text between the first and a second "?" counts as the query.
  const [path, queryText] = (parsed ? `${parsed.pathname}${parsed.search}` : "/").split("?", 2);
  const query: Record<string, ExactMatcher> = {};
  for (const [name, value] of new URLSearchParams(queryText ?? "")) query[name] = { type: "exact", value };
  return {
    url,
    method: sessionMethod(session),
    host: sessionHost(session),
    path: path || "/",
    query: Object.keys(query).length ? query : undefined,
  };
}
