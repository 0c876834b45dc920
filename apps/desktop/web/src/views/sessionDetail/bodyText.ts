// Bodies as text, and the raw text of a request or response head with its body.
import type { RequestPart, ResponsePart } from "../../stores/sessions/items";

const decoder = new TextDecoder();

export function bodyDataToText(body: unknown): string {
  if (body === undefined || body === null) return "";
  if (typeof body === "string") return body;
  if (body instanceof Uint8Array) return decoder.decode(body);
  if (body instanceof ArrayBuffer) return decoder.decode(new Uint8Array(body));
  if (Array.isArray(body)) return decoder.decode(Uint8Array.from(body as number[]));
  return JSON.stringify(body);
}

const headerLines = (headers: Record<string, string> | undefined) =>
  Object.entries(headers ?? {}).map(([key, value]) => `${key}: ${value}`);

const httpVersion = (part: Record<string, unknown>) => (typeof part.http_version === "string" && part.http_version ? part.http_version : "HTTP/1.1");

export function buildRawRequest(request: RequestPart, body: string): string {
  const head = [`${request.method ?? ""} ${request.url ?? ""} ${httpVersion(request)}`, ...headerLines(request.headers)];
  return `${head.join("\r\n")}\r\n\r\n${body}`;
}

export function buildRawResponse(response: ResponsePart, body: string): string {
  const status = [httpVersion(response), response.statusCode ?? "", response.message ?? ""].join(" ").trim();
  const head = [status, ...headerLines(response.headers), ...(response.setCookies ?? []).map((value) => `Set-Cookie: ${value}`)];
  return `${head.join("\r\n")}\r\n\r\n${body}`;
}
