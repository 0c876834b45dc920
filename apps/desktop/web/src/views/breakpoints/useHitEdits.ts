// The edit fields of the selected hit: filled from its snapshot once (the detail view is keyed by
// the hit, so a new selection starts afresh and a resent copy of the same hit keeps the edits),
// with the body fetched from the session when the snapshot lacks it.
import { useEffect, useState } from "react";
import { commands, type BreakpointHitEvent } from "../../bindings";
import {
  decodeBase64ToBytes,
  inferBodyKind,
  normalizeBodyKind,
  normalizeContentType,
  type BodyKind,
  type BodyKindInput,
} from "./bodyKind";
import { useBreakpointStore, selectedHit } from "./breakpointStore";
import type { HitEdits } from "./decision";
import { getHeaderValueCaseInsensitive, headersToText } from "./hitModel";

export interface BodyState {
  text: string;
  bytes?: Uint8Array;
  kind: BodyKind;
  loading: boolean;
}

export function snapshotOf(hit: BreakpointHitEvent) {
  return hit.stage === "request" ? hit.request : hit.response;
}

/** The body as the snapshot gives it, and whether it is all there is to know. */
export function snapshotBody(hit: BreakpointHitEvent): { body: BodyState; input: Omit<BodyKindInput, "bytes">; complete: boolean } {
  const snapshot = snapshotOf(hit);
  const text = snapshot?.body_text ?? snapshot?.body ?? undefined;
  const contentType = normalizeContentType(snapshot?.content_type) ?? normalizeContentType(getHeaderValueCaseInsensitive(snapshot?.headers, "content-type"));
  const explicitKind = normalizeBodyKind(snapshot?.body_kind);
  const bytes = decodeBase64ToBytes(snapshot?.body_base64);
  const input = { explicitKind, contentType, fallbackText: text };
  const kind = inferBodyKind({ ...input, bytes });
  const body: BodyState =
    kind === "binary" ? { text: "", bytes, kind, loading: false } : { text: text ?? "", kind, loading: false };
  const complete = !(explicitKind === "binary" && !bytes) && explicitKind !== "unknown" && text !== undefined;
  return { body, input, complete };
}

export function bodyFromBytes(bytes: Uint8Array, input: Omit<BodyKindInput, "bytes">): BodyState {
  const kind = inferBodyKind({ ...input, bytes });
  if (kind === "binary") return { text: "", bytes, kind, loading: false };
  if (kind === "empty") return { text: "", kind, loading: false };
  return { text: new TextDecoder().decode(bytes), kind, loading: false };
}

function initialEdits(hit: BreakpointHitEvent | undefined): Omit<HitEdits, "body" | "bodyKind"> {
  const snapshot = hit && snapshotOf(hit);
  return {
    method: hit?.request?.method ?? "",
    url: hit?.request?.url ?? "",
    status: hit?.response ? String(hit.response.status_code) : "",
    statusMessage: hit?.response?.status_message ?? "",
    headers: headersToText(snapshot?.headers),
  };
}

export function useHitEdits(hit: BreakpointHitEvent | undefined) {
  const hitId = hit?.hit_id;
  const [fields, setFields] = useState(() => initialEdits(hit));
  const [body, setBody] = useState<BodyState>(() => (hit ? snapshotBody(hit).body : { text: "", kind: "empty", loading: false }));

  useEffect(() => {
    if (!hit) return;
    const { body: shown, input, complete } = snapshotBody(hit);
    const sessionId = hit.session_id?.trim();
    if (!sessionId || complete) return;
    setBody({ ...shown, loading: true });
    const stillSelected = () => selectedHit(useBreakpointStore.getState())?.hit_id === hit.hit_id;
    commands
      .getSessionBody(sessionId, hit.stage === "request" ? "Request" : "Response")
      .then((result) => {
        if (!stillSelected()) return;
        setBody(result.status === "ok" ? bodyFromBytes(Uint8Array.from(result.data ?? []), input) : shown);
      })
      .catch((error: unknown) => {
        console.error("加载断点 Body 失败:", error);
        if (stillSelected()) setBody(shown);
      });
    // Only a change of the selected hit reloads; a resent copy of the same hit keeps the edits.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hitId]);

  const edits: HitEdits = { ...fields, body: body.text, bodyKind: body.kind };
  return {
    edits,
    body,
    setField: (name: keyof typeof fields, value: string) => setFields((current) => ({ ...current, [name]: value })),
    setBodyText: (text: string) => setBody((current) => ({ ...current, text })),
  };
}
