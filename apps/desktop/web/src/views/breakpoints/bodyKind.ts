// Classifies the body of a waiting hit as text, binary or empty, from its declared kind, its
// content type and (when present) a look at its first bytes.
export type BodyKind = "text" | "binary" | "empty" | "unknown";

export const TEXTUAL_CONTENT_TYPES: readonly string[] = [
  "application/json",
  "application/javascript",
  "application/ecmascript",
  "application/xml",
  "application/x-www-form-urlencoded",
  "application/graphql",
  "application/yaml",
  "application/x-yaml",
  "application/x-ndjson",
  "application/problem+json",
  "application/ld+json",
  "application/atom+xml",
  "application/rss+xml",
  "application/soap+xml",
  "application/sql",
  "application/toml",
  "application/x-sh",
  "application/x-httpd-php",
  "application/rtf",
];

export const BINARY_CONTENT_PREFIXES: readonly string[] = [
  "image/",
  "audio/",
  "video/",
  "font/",
  "application/octet-stream",
  "application/pdf",
  "application/zip",
  "application/gzip",
];

const SNIFF_LIMIT = 1024;
const CONTROL_SHARE_LIMIT = 0.3;

export function normalizeBodyKind(kind: string | null | undefined): BodyKind {
  return kind === "text" || kind === "binary" || kind === "empty" ? kind : "unknown";
}

export function normalizeContentType(value: string | null | undefined): string | undefined {
  const type = (value ?? "").split(";")[0]!.trim().toLowerCase();
  return type || undefined;
}

export function isTextualContentType(ct: string | null | undefined): boolean {
  if (!ct) return false;
  return ct.startsWith("text/") || ct.includes("+json") || ct.includes("+xml") || TEXTUAL_CONTENT_TYPES.includes(ct);
}

export function isBinaryContentType(ct: string | null | undefined): boolean {
  if (!ct || isTextualContentType(ct)) return false;
  return BINARY_CONTENT_PREFIXES.some((prefix) => ct.startsWith(prefix));
}

export function looksLikeBinaryBytes(bytes: Uint8Array | null | undefined): boolean {
  if (!bytes || bytes.length === 0) return false;
  const length = Math.min(bytes.length, SNIFF_LIMIT);
  let control = 0;
  for (let i = 0; i < length; i++) {
    const byte = bytes[i]!;
    if (byte === 0) return true;
    if (byte <= 8 || (byte >= 14 && byte <= 31) || byte === 127) control++;
  }
  return control / length > CONTROL_SHARE_LIMIT;
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

export function decodeBase64ToBytes(text: string | null | undefined): Uint8Array | undefined {
  if (!text) return undefined;
  const compact = text.replace(/\s+/g, "");
  if (!compact || compact.length % 4 === 1 || !BASE64.test(compact)) return undefined;
  try {
    return Uint8Array.from(atob(compact), (char) => char.charCodeAt(0));
  } catch {
    // atob refuses what the pattern let through (bad padding): not base64.
    return undefined;
  }
}

export interface BodyKindInput {
  explicitKind: BodyKind;
  contentType?: string;
  bytes?: Uint8Array;
  fallbackText?: string;
}

export function inferBodyKind({ explicitKind, contentType, bytes, fallbackText }: BodyKindInput): BodyKind {
  if (explicitKind !== "unknown") return explicitKind;
  if (bytes) {
    if (bytes.length === 0) return "empty";
    return isBinaryContentType(contentType) || looksLikeBinaryBytes(bytes) ? "binary" : "text";
  }
  if (fallbackText === "") return "empty";
  if (isBinaryContentType(contentType)) return "binary";
  if (isTextualContentType(contentType) || fallbackText !== undefined) return "text";
  return "unknown";
}
