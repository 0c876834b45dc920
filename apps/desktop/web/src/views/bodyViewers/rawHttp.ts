// The raw HTTP text of a recorded request or response, as it would travel on an HTTP/1 wire.
import { bodyDataToText } from "./bodyData";

export interface UrlParts {
  domain: string;
  path: string;
  protocol: string;
}

export function parseUrlParts(url: string | null | undefined): UrlParts | undefined {
  if (!url || !url.trim()) return undefined;
  if (url.startsWith("/")) return { domain: "", path: url, protocol: "" };
  const absolute = /^https?:\/\//i.test(url) ? url : `http://${url}`;
  try {
    const parsed = new URL(absolute);
    return { domain: parsed.hostname, path: `${parsed.pathname}${parsed.search}` || "/", protocol: parsed.protocol.replace(/:$/, "") };
  } catch {
    return { domain: url, path: "/", protocol: "" };
  }
}

const capitaliseName = (name: string) =>
  name
    .split("-")
    .map((part) => (part ? part[0].toUpperCase() + part.slice(1) : part))
    .join("-");

export function joinHeaders(headers: Record<string, unknown> | null | undefined): string {
  return Object.entries(headers ?? {})
    .map(([name, value]) => `${capitaliseName(name)}: ${value}`)
    .join("\r\n");
}

/** "HTTP/<version>": the recorded version is the number alone; 1.1 when none was recorded. */
function protocolOf(part: Record<string, unknown>): string {
  const recorded = typeof part.http_version === "string" ? part.http_version.trim() : "";
  return `HTTP/${recorded.replace(/^HTTP\//i, "") || "1.1"}`;
}

function assemble(startLine: string, headerText: string, extraLines: string[], body: unknown): string {
  const lines = [startLine];
  if (headerText) lines.push(headerText);
  lines.push(...extraLines, "");
  const text = bodyDataToText(body);
  if (text) lines.push(text);
  return lines.join("\r\n");
}

export interface RawRequestSource {
  method?: string | null;
  url?: string | null;
  headers?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export interface RawResponseSource {
  headers?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export function buildRawRequest(request: RawRequestSource, body: unknown): string;
export function buildRawRequest(request: RawRequestSource | null | undefined, body: unknown): string | undefined;
export function buildRawRequest(request: RawRequestSource | null | undefined, body: unknown): string | undefined {
  if (!request) return undefined;
  const path = parseUrlParts(request.url)?.path || "/";
  return assemble(`${request.method || "GET"} ${path} ${protocolOf(request)}`, joinHeaders(request.headers), [], body);
}

const firstPresent = (...values: unknown[]) => values.find((value) => value !== undefined && value !== null && value !== "");

export function buildRawResponse(response: RawResponseSource, body: unknown): string;
export function buildRawResponse(response: RawResponseSource | null | undefined, body: unknown): string | undefined;
export function buildRawResponse(response: RawResponseSource | null | undefined, body: unknown): string | undefined {
  if (!response) return undefined;
  const code = firstPresent(response.status_code, response.statusCode) ?? "";
  const message = firstPresent(response.status_message, response.message) ?? "";
  const statusLine = `${protocolOf(response)} ${code} ${message}`.replace(/\s+$/, "");
  const cookies = Array.isArray(response.set_cookies) ? (response.set_cookies as unknown[]) : Array.isArray(response.setCookies) ? (response.setCookies as unknown[]) : [];
  return assemble(statusLine, joinHeaders(response.headers), cookies.map((value) => `Set-Cookie: ${value}`), body);
}
