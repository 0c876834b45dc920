// A body: the inline one when the record carries it, else loaded from Kestrow while enabled.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invokeBytes } from "../../shell";
import { isDesktopShell } from "../../shell/platform";
import { hasBodyData, normalizeInlineBody, type BodyData } from "./bodyData";

export type BodyDirection = "request" | "response";
export type BodyKind = "file" | "inline";

export const LOAD_FAILED_MESSAGE = "加载失败";

export interface BodyLoaderInput {
  id: string;
  direction: BodyDirection;
  bodyType?: string | null;
  bodySize?: number | null;
  inlineBody?: unknown;
  enabled?: boolean;
}

export interface BodyLoader {
  body: BodyData | undefined;
  loading: boolean;
  error: string | undefined;
  loadBody(): Promise<BodyData | undefined>;
}

interface Loaded {
  key: string;
  bytes?: Uint8Array;
  error?: string;
}

class BodyLoadError extends Error {}

async function fetchBody(id: string, direction: BodyDirection): Promise<Uint8Array> {
  try {
    return await invokeBytes("get_session_body", { sessionId: id, bodyType: direction === "request" ? "Request" : "Response" });
  } catch (error) {
    console.error("加载 Body 失败:", error);
    throw new BodyLoadError((error instanceof Error && error.message) || (typeof error === "string" && error) || LOAD_FAILED_MESSAGE);
  }
}

export function isLoadableBody(input: { bodyType?: string | null; bodySize?: number | null }, inline: BodyData | undefined): boolean {
  const stored = input.bodyType === "file" || (typeof input.bodySize === "number" && input.bodySize > 0);
  return stored && !hasBodyData(inline) && isDesktopShell;
}

export function useBodyLoader(input: BodyLoaderInput): BodyLoader {
  const { id, direction, enabled = true } = input;
  const inline = useMemo(() => normalizeInlineBody(input.inlineBody), [input.inlineBody]);
  const inlinePresent = hasBodyData(inline);
  const loadable = isLoadableBody(input, inline);
  const key = `${id}:${direction}`;
  const [loaded, setLoaded] = useState<Loaded>();
  const [pendingKey, setPendingKey] = useState<string>();
  // The key the viewer shows now: a result for any other key arrived too late.
  const keyRef = useRef(key);
  keyRef.current = key;

  const current = loaded?.key === key ? loaded : undefined;
  const needsLoad = enabled && loadable && !current && pendingKey !== key;

  const load = useCallback(async (): Promise<Uint8Array> => {
    setPendingKey(key);
    try {
      const bytes = await fetchBody(id, direction);
      if (keyRef.current === key) setLoaded({ key, bytes });
      return bytes;
    } catch (error) {
      if (keyRef.current === key) setLoaded({ key, error: (error as Error).message });
      throw error;
    } finally {
      setPendingKey((pending) => (pending === key ? undefined : pending));
    }
  }, [id, direction, key]);

  // Another session or direction: the bytes of the previous one are let go at once.
  useEffect(() => setLoaded((previous) => (previous && previous.key !== key ? undefined : previous)), [key]);

  useEffect(() => {
    if (needsLoad) load().catch(() => undefined);
  }, [needsLoad, load]);

  const loadBody = useCallback(async (): Promise<BodyData | undefined> => {
    if (inlinePresent) return inline;
    if (current?.bytes) return current.bytes;
    if (!loadable) return undefined;
    return load();
  }, [inlinePresent, inline, current, loadable, load]);

  return {
    body: inlinePresent ? inline : current?.bytes,
    loading: !inlinePresent && (pendingKey === key || needsLoad),
    error: inlinePresent ? undefined : current?.error,
    loadBody,
  };
}
