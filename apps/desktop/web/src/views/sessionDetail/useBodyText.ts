// A side's body for the Body and Raw tabs and the body copies: the inline one, else the stored
// one, loaded once while one of those tabs needs it.
import { bodyDataToText, type BodyData } from "../bodyViewers/bodyData";
import { useBodyLoader } from "../bodyViewers/useBodyLoader";
import type { RequestPart, ResponsePart } from "../../stores/sessions/items";

export interface BodyText {
  text: string;
  body: BodyData | undefined;
  loading: boolean;
  error?: string;
  loadBody(): Promise<BodyData | undefined>;
}

export function useBodyText(
  sessionId: string,
  direction: "request" | "response",
  part: RequestPart | ResponsePart | null | undefined,
  enabled: boolean,
): BodyText {
  const loader = useBodyLoader({
    id: sessionId,
    direction,
    // A stored body is loaded whatever kind of content the record says it holds.
    bodyType: part?.bodyPath ? "file" : part?.bodyType,
    bodySize: part?.bodySize,
    inlineBody: part?.body,
    enabled: enabled && !!part,
  });
  return { text: bodyDataToText(loader.body), body: loader.body, loading: loader.loading, error: loader.error, loadBody: loader.loadBody };
}
