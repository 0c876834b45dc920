// The stored request body of a session, whole. The session list holds a body inline only for the
// selected session and only up to a size, so anything else is read with the body command.
import { commands } from "../../bindings/commands";
import type { SessionItem } from "../../stores/sessionStore";
import { normalizeInlineBody } from "../bodyViewers/bodyData";

export type RequestBody = { kind: "none" } | { kind: "text"; text: string } | { kind: "bytes"; bytes: Uint8Array };

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function fromBytes(bytes: Uint8Array): RequestBody {
  if (bytes.length === 0) return { kind: "none" };
  try {
    return { kind: "text", text: strictUtf8.decode(bytes) };
  } catch {
    return { kind: "bytes", bytes };
  }
}

/**
 * Whether the inline copy is the whole body, so no read is needed. Its size is known once the
 * session's completion has reached the list; before that (a row from the session's first live
 * events) storage says what the body was.
 */
function inlineIsWhole(session: SessionItem, inline: string | Uint8Array | undefined): boolean {
  const request = session.request;
  if (request?.bodyPath) return false;
  const size = request?.bodySize;
  if (size === undefined || size === null) return false;
  if (inline === undefined) return size <= 0;
  const length = typeof inline === "string" ? new TextEncoder().encode(inline).length : inline.length;
  return length >= size;
}

export class BodyReadError extends Error {}

/** The request body as stored: text when it is UTF-8, bytes otherwise. */
export async function loadRequestBody(session: SessionItem): Promise<RequestBody> {
  const inline = normalizeInlineBody(session.request?.body ?? session.request?.rawBody);
  if (inlineIsWhole(session, inline)) {
    if (inline === undefined) return { kind: "none" };
    return typeof inline === "string" ? (inline ? { kind: "text", text: inline } : { kind: "none" }) : fromBytes(inline);
  }
  const result = await commands.getSessionBody(session.id, "Request");
  if (result.status === "error") throw new BodyReadError(`读取请求体失败: ${result.error}`);
  return fromBytes(Uint8Array.from(result.data));
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}
