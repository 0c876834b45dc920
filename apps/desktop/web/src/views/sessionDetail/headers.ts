// Ordering and copying header lists, and reading the query and the cookies of an exchange.
export type HeaderContext = "request" | "response" | "generic";

export const REQUEST_PRIORITY_HEADERS = [
  ":method", ":scheme", ":authority", ":path", "host", "content-type", "content-length",
  "accept", "authorization", "cookie", "user-agent", "referer", "origin",
];
export const RESPONSE_PRIORITY_HEADERS = [
  "content-type", "content-length", "content-encoding", "cache-control", "etag", "last-modified",
  "expires", "server", "date", "location", "access-control-allow-origin",
];

const positions = (names: string[]) => new Map(names.map((name, index) => [name, index]));
export const PRIORITY_MAPS: Record<HeaderContext, Map<string, number>> = {
  request: positions(REQUEST_PRIORITY_HEADERS),
  response: positions(RESPONSE_PRIORITY_HEADERS),
  generic: new Map(),
};

export interface HeaderInput {
  headers?: Record<string, string> | null;
  setCookies?: readonly string[] | null;
  context?: HeaderContext;
}

const baseCollator = new Intl.Collator("en-US", { sensitivity: "base" });

/** The header entries in display order: listed names first, Set-Cookie values in their own order. */
export function sortHeaderEntries({ headers, setCookies, context = "generic" }: HeaderInput): [string, string][] {
  const entries: { key: string; value: string; index: number }[] = Object.entries(headers ?? {}).map(([key, value], index) => ({
    key,
    value: String(value),
    index,
  }));
  for (const value of setCookies ?? []) entries.push({ key: "Set-Cookie", value, index: entries.length });
  const priority = PRIORITY_MAPS[context];
  const rank = (key: string) => priority.get(key.toLowerCase()) ?? Number.MAX_SAFE_INTEGER;
  entries.sort((a, b) => {
    const byRank = rank(a.key) - rank(b.key);
    if (byRank) return byRank;
    if (a.key.toLowerCase() === "set-cookie" && b.key.toLowerCase() === "set-cookie") return a.index - b.index;
    return (
      baseCollator.compare(a.key.toLowerCase(), b.key.toLowerCase()) || baseCollator.compare(a.value, b.value) || a.index - b.index
    );
  });
  return entries.map(({ key, value }) => [key, value]);
}

export const buildClipboardHeaderText = (input: HeaderInput) =>
  sortHeaderEntries(input)
    .map(([key, value]) => `${key}: ${value}`)
    .join("\n");

/** x-request-id is shown as X-Request-Id; a pseudo-header such as :authority stays as it is. */
export function toHumpCase(name: string): string {
  return name.toLowerCase().replace(/(^|-)([a-z])/g, (_whole, dash: string, letter: string) => dash + letter.toUpperCase());
}

export interface SetCookie {
  name: string;
  value: string;
  expires?: string;
  maxAge?: number;
  domain?: string;
  path?: string;
  secure?: boolean;
  httpOnly?: boolean;
  sameSite?: string;
}

export function parseSetCookies(input: string | readonly string[] | null | undefined): SetCookie[] {
  const values = typeof input === "string" ? [input] : (input ?? []);
  return values.map((line) => {
    const [first = "", ...attributes] = line.split(";").map((part) => part.trim());
    const eq = first.indexOf("=");
    const cookie: SetCookie = {
      name: (eq < 0 ? first : first.slice(0, eq)).trim(),
      value: eq < 0 ? "" : first.slice(eq + 1).trim(),
    };
    for (const attribute of attributes) {
      const at = attribute.indexOf("=");
      const name = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
      const value = at < 0 ? "" : attribute.slice(at + 1).trim();
      if (name === "expires") cookie.expires = value;
      else if (name === "max-age") {
        const age = Number.parseInt(value, 10);
        if (Number.isFinite(age)) cookie.maxAge = age;
      } else if (name === "domain") cookie.domain = value;
      else if (name === "path") cookie.path = value;
      else if (name === "secure") cookie.secure = true;
      else if (name === "httponly") cookie.httpOnly = true;
      else if (name === "samesite") cookie.sameSite = value;
    }
    return cookie;
  });
}

export function formatSetCookie(cookie: SetCookie): string {
  let text = `${cookie.name}=${cookie.value}`;
  if (cookie.domain) text += `; Domain=${cookie.domain}`;
  if (cookie.path) text += `; Path=${cookie.path}`;
  if (cookie.expires) text += `; Expires=${cookie.expires}`;
  if (cookie.maxAge) text += `; Max-Age=${cookie.maxAge}`;
  if (cookie.secure) text += "; Secure";
  if (cookie.httpOnly) text += "; HttpOnly";
  if (cookie.sameSite) text += `; SameSite=${cookie.sameSite}`;
  return text;
}

export interface RequestCookie {
  name: string;
  value: string;
}

/** The cookies a request sent, read from its Cookie header(s). */
export function parseRequestCookies(headers: Record<string, string> | null | undefined): RequestCookie[] {
  const cookies: RequestCookie[] = [];
  for (const [key, value] of Object.entries(headers ?? {})) {
    if (key.toLowerCase() !== "cookie") continue;
    for (const part of String(value).split(";")) {
      const trimmed = part.trim();
      if (!trimmed) continue;
      const eq = trimmed.indexOf("=");
      cookies.push({ name: eq < 0 ? trimmed : trimmed.slice(0, eq).trim(), value: eq < 0 ? "" : trimmed.slice(eq + 1).trim() });
    }
  }
  return cookies;
}

/** The query parameters of an absolute URL (the last value of a repeated name); none when it does not parse. */
export function parseQueryParams(url: string | null | undefined): Record<string, string> | undefined {
  try {
    const parsed = new URL(url ?? "");
    const params: Record<string, string> = {};
    parsed.searchParams.forEach((value, name) => {
      params[name] = value;
    });
    return params;
  } catch {
    return undefined;
  }
}

export const headerValue = (headers: Record<string, string> | null | undefined, name: string) => {
  const wanted = name.toLowerCase();
  const key = Object.keys(headers ?? {}).find((candidate) => candidate.toLowerCase() === wanted);
  return key ? headers![key] : undefined;
};
