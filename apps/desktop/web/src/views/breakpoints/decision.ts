// Turns the user's choice and the edit fields into the decision the native side applies.
import type { BreakpointDecisionRequest, BreakpointHitEvent, BreakpointPatch } from "../../bindings";
import type { BodyKind } from "./bodyKind";
import { textToHeaders } from "./hitModel";

export type BreakpointAction = BreakpointDecisionRequest["action"];

export interface HitEdits {
  method: string;
  url: string;
  status: string;
  statusMessage: string;
  headers: string;
  body: string;
  bodyKind: BodyKind;
}

/**
 * Only what the user can change at this stage; a field left empty is left out, so the exchange
 * keeps what it had (an emptied header text keeps the headers, a binary body is never sent back).
 */
export function buildBreakpointPatch(stage: BreakpointHitEvent["stage"], edits: HitEdits): Partial<BreakpointPatch> {
  const patch: Partial<BreakpointPatch> = {};
  if (stage === "request") {
    if (edits.method) patch.method = edits.method;
    if (edits.url) patch.url = edits.url;
  } else {
    const status = edits.status.trim();
    const statusCode = status === "" ? NaN : Number(status);
    if (Number.isInteger(statusCode) && statusCode !== 0) patch.status_code = statusCode;
    if (edits.statusMessage) patch.status_message = edits.statusMessage;
  }
  const headers = textToHeaders(edits.headers);
  if (headers) patch.headers = headers;
  if (edits.bodyKind !== "binary" && edits.body) patch.body = edits.body;
  return patch;
}

export function buildBreakpointDecision(hit: BreakpointHitEvent, action: BreakpointAction, edits: HitEdits): BreakpointDecisionRequest {
  return {
    hit_id: hit.hit_id,
    action,
    // The native reader takes a missing field as none; the generated type lists every field.
    patch: action === "continue_with_patch" ? (buildBreakpointPatch(hit.stage, edits) as BreakpointPatch) : null,
  };
}
