// cURL command lines built from requests. Every argument is one single-quoted POSIX shell word, so a
// quote, `$()`, a backtick or a line break in a method, URL, header or body stays data when the line
// is pasted into a shell.

export type HeaderValue = string | number | boolean | readonly (string | number | boolean)[] | null | undefined;
export type HeaderMap = Readonly<Record<string, HeaderValue>>;

/** Headers the copied command must not carry: curl sets them itself or they belong to the proxy hop. */
const DROPPED_HEADERS = new Set(["host", "content-length", "connection", "proxy-connection", "proxy-authorization"]);

/** Wraps a text in single quotes; each single quote inside becomes '\'' (close, escaped quote, reopen). */
export function shellQuote(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

export function formatHeaderValue(value: HeaderValue): string {
  if (value === null || value === undefined) return "";
  if (Array.isArray(value)) return value.map(String).join(", ");
  return String(value);
}

/** The headers worth copying, in their order, with list values joined. */
export function cleanHeaders(headers: HeaderMap | null | undefined): [string, string][] {
  if (!headers) return [];
  const cleaned: [string, string][] = [];
  for (const [name, raw] of Object.entries(headers)) {
    // curl reads a header file for an "@name" argument; such a name is no header anyway.
    if (DROPPED_HEADERS.has(name.toLowerCase()) || name.startsWith("@")) continue;
    const value = formatHeaderValue(raw);
    if (value === "") continue;
    cleaned.push([name, value]);
  }
  return cleaned;
}

function normalizedMethod(method: string | null | undefined): string {
  const trimmed = (method ?? "").trim();
  return trimmed ? trimmed.toUpperCase() : "GET";
}

function hasHeader(headers: [string, string][], name: string): boolean {
  return headers.some(([key]) => key.toLowerCase() === name);
}

// "--data-raw" rather than "--data"/"--data-binary": those read a file when the body starts with "@".
// A URL that starts with "-" would be taken for an option, so it goes behind "--url".
function urlArgument(url: string): string {
  return url.startsWith("-") ? `--url ${shellQuote(url)}` : shellQuote(url);
}

/** One line: curl 'URL' -X 'METHOD' -H 'Name: value'… --data-raw 'body' [--compressed]. */
export function generateCurl(
  url: string,
  method: string | null | undefined,
  headers: HeaderMap | null | undefined,
  body: string | null | undefined,
): string {
  const cleaned = cleanHeaders(headers);
  const parts = ["curl", urlArgument(url), "-X", shellQuote(normalizedMethod(method))];
  for (const [name, value] of cleaned) parts.push("-H", shellQuote(`${name}: ${value}`));
  if (body) parts.push("--data-raw", shellQuote(body));
  if (hasHeader(cleaned, "accept-encoding")) parts.push("--compressed");
  return parts.join(" ");
}

export interface PrettyCurlRequest {
  url: string;
  method?: string | null;
  headers?: HeaderMap | null;
  body?: string | null;
  proxyUrl?: string | null;
}

/** Several lines joined by " \" line breaks, as people paste them into a terminal. */
export function generateCurlPretty(
  url: string,
  method: string | null | undefined,
  headers: HeaderMap | null | undefined,
  body: string | null | undefined,
  proxyUrl?: string | null,
): string {
  const upper = normalizedMethod(method);
  const parts = ["curl"];
  if (upper !== "GET") parts.push(`-X ${shellQuote(upper)}`);
  parts.push(urlArgument(url));
  for (const [name, value] of cleanHeaders(headers)) parts.push(`-H ${shellQuote(`${name}: ${value}`)}`);
  if (body) parts.push(`--data-raw ${shellQuote(body)}`);
  parts.push("--compressed");
  if (proxyUrl) parts.push(`--proxy ${shellQuote(proxyUrl)}`);
  return parts.join(" \\\n  ");
}

/** A request exactly as composed: no header dropped, "-X" only when the method is not GET, and the proxy. */
export interface ComposedCurlRequest {
  url: string;
  method: string;
  headers: Readonly<Record<string, string>>;
  body?: string | null;
  proxy?: string | null;
}

/** One line: curl 'URL' [-X 'METHOD'] [-H 'Name: value']… [--data-raw 'body'] [--proxy 'proxy']. */
export function generateComposedCurl({ url, method, headers, body, proxy }: ComposedCurlRequest): string {
  const parts = ["curl", urlArgument(url)];
  if (method !== "GET") parts.push(`-X ${shellQuote(method)}`);
  for (const [name, value] of Object.entries(headers)) if (name) parts.push(`-H ${shellQuote(`${name}: ${value}`)}`);
  if (body) parts.push(`--data-raw ${shellQuote(body)}`);
  if (proxy) parts.push(`--proxy ${shellQuote(proxy)}`);
  return parts.join(" ");
}

export function generateCurlFromRequestPretty(request: PrettyCurlRequest): string {
  return generateCurlPretty(request.url, request.method, request.headers, request.body, request.proxyUrl);
}

/** The parts of a recorded session a command line is built from. */
export interface CurlSource {
  url?: string;
  method?: string;
  request?: {
    url?: string;
    method?: string;
    headers?: HeaderMap | null;
    body?: unknown;
    rawBody?: unknown;
  } | null;
}

/** A body as text: a text as it is, bytes or a list of byte values decoded as UTF-8, anything else none. */
export function bodyText(body: unknown): string | undefined {
  if (typeof body === "string") return body;
  if (body instanceof Uint8Array) return new TextDecoder().decode(body);
  if (body instanceof ArrayBuffer) return new TextDecoder().decode(new Uint8Array(body));
  if (Array.isArray(body) && body.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)) {
    return new TextDecoder().decode(Uint8Array.from(body as number[]));
  }
  return undefined;
}

export function buildCurlFromRequest(session: CurlSource): string {
  const request = session.request ?? undefined;
  const url = request?.url || session.url || "";
  const method = request?.method || session.method || "GET";
  const body = bodyText(request?.body) ?? bodyText(request?.rawBody);
  return generateCurl(url, method, request?.headers ?? null, body);
}
