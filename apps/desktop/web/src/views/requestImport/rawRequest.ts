// Raw HTTP requests as written on the wire: the request line, the header lines (folded lines
// continue the header above) and the body after the first empty line.

export interface ParsedRawRequest {
  method: string;
  url: string;
  versionMajor: number;
  versionMinor: number;
  /** Name, value, name, value… in order. */
  headers: string[];
  body: Uint8Array;
  shouldKeepAlive: boolean;
  upgrade: boolean;
  trailers: string[];
}

export interface RawHttpImport {
  type: "raw";
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
  httpVersion: string;
}

export const MISSING_REQUEST_LINE = "Invalid HTTP request: missing request line";
export const INVALID_REQUEST_LINE = "Invalid HTTP request line";
export const INVALID_RAW_REQUEST = "无效的 HTTP Raw 请求格式";

const HEAD_END = /\r?\n[ \t]*\r?\n/;
const VERSION = /^HTTP\/(\d+)\.(\d+)$/i;
const METHOD = /^[A-Za-z]+$/;

function splitHeadAndBody(text: string): { head: string; body: string } {
  const trimmed = text.trim();
  const end = HEAD_END.exec(trimmed);
  if (!end) return { head: trimmed, body: "" };
  return { head: trimmed.slice(0, end.index), body: trimmed.slice(end.index + end[0].length) };
}

function headerLines(lines: readonly string[]): string[] {
  const flat: string[] = [];
  for (const line of lines) {
    if (!line.trim()) continue;
    if ((line.startsWith(" ") || line.startsWith("\t")) && flat.length) {
      flat[flat.length - 1] = `${flat[flat.length - 1]} ${line.trim()}`;
      continue;
    }
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    flat.push(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
  }
  return flat;
}

/** Parses a raw request; throws MISSING_REQUEST_LINE or INVALID_REQUEST_LINE. */
export function parserRequest(text: string): ParsedRawRequest {
  const { head, body } = splitHeadAndBody(text);
  const lines = head.split(/\r?\n/);
  while (lines.length && !lines[0]!.trim()) lines.shift();
  if (!lines.length) throw new Error(MISSING_REQUEST_LINE);
  const words = lines.shift()!.trim().split(/\s+/);
  if (words.length < 2 || !METHOD.test(words[0]!)) throw new Error(INVALID_REQUEST_LINE);
  const versionAt = words.findIndex((word, index) => index > 0 && VERSION.test(word));
  const version = versionAt > 0 ? VERSION.exec(words[versionAt]!)! : undefined;
  const target = words.slice(1, versionAt > 0 ? versionAt : undefined).join(" ") || "/";
  return {
    method: words[0]!.toUpperCase(),
    url: target,
    versionMajor: version ? Number(version[1]) : 1,
    versionMinor: version ? Number(version[2]) : 1,
    headers: headerLines(lines),
    body: new TextEncoder().encode(body),
    shouldKeepAlive: true,
    upgrade: false,
    trailers: [],
  };
}

/** The name-to-value map of a flat header list; a later header of the same name replaces the earlier. */
export function headerMap(flat: readonly string[]): Record<string, string> {
  const headers: Record<string, string> = {};
  for (let i = 0; i + 1 < flat.length; i += 2) if (flat[i]) headers[flat[i]!] = flat[i + 1]!;
  return headers;
}

/** The request's URL: https on the Host header's host ("host" or "Host" only), else the bare target. */
export function rawRequestUrl(headers: Record<string, string>, target: string): string {
  const host = headers.host ?? headers.Host;
  return host ? `https://${host}${target}` : target;
}

export function parseHttpRaw(text: string): RawHttpImport {
  try {
    const parsed = parserRequest(text);
    const headers = headerMap(parsed.headers);
    return {
      type: "raw",
      method: parsed.method,
      url: rawRequestUrl(headers, parsed.url),
      headers,
      body: new TextDecoder().decode(parsed.body),
      httpVersion: `${parsed.versionMajor}.${parsed.versionMinor}`,
    };
  } catch (error) {
    throw new Error(INVALID_RAW_REQUEST, { cause: error });
  }
}
