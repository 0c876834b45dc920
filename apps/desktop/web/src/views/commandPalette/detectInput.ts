// What the user typed or pasted into the palette: a cURL line, a raw request, JSON (OpenAPI or
// other), a URL, or plain text. The cURL parser loads on the first cURL line.
import { parserCurl } from "../../helpers/curlConverter";
import { headerMap, parserRequest, rawRequestUrl } from "../requestImport/rawRequest";
import type { DetectedCommandInput } from "./paletteTypes";

/** A request body as text: empty for nothing or an empty object, JSON with two-space indentation otherwise. */
export function safeStringifyBody(value: unknown): string {
  if (value === undefined || value === null || value === "") return "";
  if (typeof value === "string") return value;
  if (typeof value === "object" && !Array.isArray(value) && Object.keys(value).length === 0) return "";
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}

async function detectCurl(text: string): Promise<DetectedCommandInput | undefined> {
  const trimmed = text.trim();
  if (!trimmed.startsWith("curl ")) return undefined;
  try {
    const parsed = await parserCurl(trimmed);
    return {
      rawInput: text,
      intent: "curl",
      curl: trimmed,
      url: parsed.raw_url,
      requestInitialData: { method: parsed.method, url: parsed.raw_url, headers: parsed.headers ?? {}, body: safeStringifyBody(parsed.data) },
    };
  } catch (error) {
    console.warn("识别 cURL 失败", error);
    return undefined;
  }
}

function detectHttpRaw(text: string): DetectedCommandInput | undefined {
  if (!text.includes("HTTP/")) return undefined;
  try {
    const parsed = parserRequest(text.trim());
    const headers = headerMap(parsed.headers);
    const url = rawRequestUrl(headers, parsed.url);
    const body = new TextDecoder().decode(parsed.body);
    return { rawInput: text, intent: "http-raw", httpRaw: text, url, requestInitialData: { method: parsed.method, url, headers, body } };
  } catch (error) {
    console.warn("识别 HTTP Raw 失败", error);
    return undefined;
  }
}

function detectJson(text: string): DetectedCommandInput | undefined {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{") && !trimmed.startsWith("[")) return undefined;
  try {
    const value = JSON.parse(trimmed) as Record<string, unknown> | null;
    const openApi = !!value && typeof value === "object" && !!(value.openapi || value.swagger || value.paths);
    return { rawInput: text, intent: openApi ? "openapi-json" : "json", json: trimmed };
  } catch {
    return undefined;
  }
}

function detectUrl(text: string): DetectedCommandInput | undefined {
  const trimmed = text.trim();
  if (!/^https?:\/\//i.test(trimmed) || /[\r\n]/.test(trimmed)) return undefined;
  try {
    const url = new URL(trimmed).toString();
    return { rawInput: text, intent: "url", url, requestInitialData: { url } };
  } catch {
    return undefined;
  }
}

export async function detectCommandInput(text: string): Promise<DetectedCommandInput> {
  return (await detectCurl(text)) ?? detectHttpRaw(text) ?? detectJson(text) ?? detectUrl(text) ?? { rawInput: text, intent: "plain-text" };
}
