import { parseSessionUrlParts } from "../../helpers";

export interface UrlSegments {
  protocol: string;
  authority: string;
  path: string;
  query: string;
}

/** A URL split for display; none for an empty text, one with white space, or one starting with "/". */
export function parseDisplayUrlSegments(url: string): UrlSegments | undefined {
  if (!url || /\s/.test(url) || url.startsWith("/")) return undefined;
  try {
    const parsed = new URL(url);
    return { protocol: parsed.protocol.replace(/:$/, ""), authority: parsed.host, path: parsed.pathname || "/", query: parsed.search };
  } catch {
    const parts = parseSessionUrlParts({ url });
    if (!parts.domain) return undefined;
    const whole = parts.path || "/";
    const mark = whole.indexOf("?");
    return {
      protocol: parts.protocol,
      authority: parts.port ? `${parts.domain}:${parts.port}` : parts.domain,
      path: (mark < 0 ? whole : whole.slice(0, mark)) || "/",
      query: mark < 0 ? "" : whole.slice(mark),
    };
  }
}
