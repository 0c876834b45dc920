// What the response view shows and copies of a composed request's answer.
import type { SendRequestResponse } from "../../bindings/types";

const BASE64_PREVIEW_LENGTH = 100;

export const sizeInKb = (bytes: number) => (bytes / 1024).toFixed(2);

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The body's bytes: the decoded base64 of a binary body, else the UTF-8 of its text. */
export function bodyBytes(response: SendRequestResponse): Uint8Array {
  if (response.is_binary && response.body_base64) return decodeBase64(response.body_base64);
  return new TextEncoder().encode(response.body);
}

export function bodyCopyText(response: SendRequestResponse): string {
  if (response.is_binary) return `[Binary data, Base64]: ${(response.body_base64 ?? "").slice(0, BASE64_PREVIEW_LENGTH)}...`;
  return response.body;
}

/** The body as JSON with two-space indentation, or undefined when it is no JSON. */
export function prettyJson(text: string): string | undefined {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return undefined;
  }
}

export const headerLines = (headers: Record<string, string>) =>
  Object.entries(headers)
    .map(([name, value]) => `${name}: ${value}`)
    .join("\n");
