// A body as text: the inline one, else the stored one, loaded once while the tab needs it.
import { useEffect, useState } from "react";
import { commands } from "../../bindings/commands";
import type { RequestPart, ResponsePart } from "../../stores/sessions/items";
import { bodyDataToText } from "./bodyText";

export interface BodyText {
  text: string;
  loading: boolean;
  error?: string;
}

export function useBodyText(
  sessionId: string,
  direction: "request" | "response",
  part: RequestPart | ResponsePart | null | undefined,
  enabled: boolean,
): BodyText {
  const inline = part?.body;
  const stored = !!part?.bodyPath;
  const [loaded, setLoaded] = useState<{ key: string; text?: string; error?: string }>();
  const key = `${sessionId}:${direction}`;
  const need = enabled && (inline === undefined || inline === null) && stored && loaded?.key !== key;

  useEffect(() => {
    if (!need) return;
    let current = true;
    commands
      .getSessionBody(sessionId, direction === "request" ? "Request" : "Response")
      .then((result) => {
        if (!current) return;
        if (result.status === "ok") setLoaded({ key, text: bodyDataToText(result.data) });
        else setLoaded({ key, error: result.error || "加载失败" });
      })
      .catch((error) => {
        if (current) setLoaded({ key, error: error instanceof Error ? error.message : String(error) });
      });
    return () => {
      current = false;
    };
  }, [need, sessionId, direction, key]);

  if (inline !== undefined && inline !== null) return { text: bodyDataToText(inline), loading: false };
  if (loaded?.key === key) return { text: loaded.text ?? "", loading: false, error: loaded.error };
  return { text: "", loading: need };
}
