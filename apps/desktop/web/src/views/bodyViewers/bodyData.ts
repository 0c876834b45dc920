// Body data as it arrives (text, bytes, a buffer or a list of byte values) and as it is shown.

export type BodyData = string | Uint8Array;

/** Bodies larger than this are held back until the user asks for them. */
export const BODY_PREVIEW_HIDE_THRESHOLD_BYTES = 5 * 1024 * 1024;

const utf8Decoder = new TextDecoder();
const utf8Encoder = new TextEncoder();

export function normalizeInlineBody(body: unknown): BodyData | undefined {
  if (typeof body === "string" || body instanceof Uint8Array) return body;
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (Array.isArray(body)) return Uint8Array.from(body as number[]);
  return undefined;
}

export function bodyDataToText(body: unknown): string {
  const data = normalizeInlineBody(body);
  if (data === undefined) return "";
  return typeof data === "string" ? data : utf8Decoder.decode(data);
}

export function bodyDataToBytes(body: BodyData | undefined): Uint8Array {
  if (body === undefined) return new Uint8Array(0);
  return typeof body === "string" ? utf8Encoder.encode(body) : body;
}

/** Size in bytes: the UTF-8 length of a text. */
export function bodyByteLength(body: BodyData | undefined): number {
  if (body === undefined) return 0;
  if (typeof body !== "string") return body.byteLength;
  // Counting without encoding keeps a large text from being copied just to be measured.
  let length = 0;
  for (let i = 0; i < body.length; i++) {
    const code = body.charCodeAt(i);
    if (code < 0x80) length += 1;
    else if (code < 0x800) length += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < body.length && (body.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      length += 4;
      i++;
    } else length += 3;
  }
  return length;
}

export const hasBodyData = (body: BodyData | undefined): body is BodyData => body !== undefined && body.length > 0;
