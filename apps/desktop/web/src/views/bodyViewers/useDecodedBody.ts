// A compressed body decoded for reading by Kestrow, cached per viewer under its fingerprint.
import { useEffect, useReducer, useRef } from "react";
import { commands } from "../../bindings/commands";
import type { BodyData } from "./bodyData";
import { fingerprintBytes, type BodyEncoding } from "./encoding";

export interface DecodedBody {
  /** "<encoding>:<fingerprint>" of the body being decoded, when it is bytes with an encoding. */
  key: string | undefined;
  decoded: Uint8Array | undefined;
  decoding: boolean;
}

export function decodeKeyOf(body: BodyData | undefined, encoding: BodyEncoding | undefined): string | undefined {
  if (!encoding || !(body instanceof Uint8Array) || body.length === 0) return undefined;
  return `${encoding}:${fingerprintBytes(body)}`;
}

export function useDecodedBody(body: BodyData | undefined, encoding: BodyEncoding | undefined): DecodedBody {
  const cache = useRef(new Map<string, Uint8Array>());
  const running = useRef(new Set<string>());
  const settled = useRef(new Set<string>());
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const key = decodeKeyOf(body, encoding);
  const keyRef = useRef(key);
  keyRef.current = key;

  useEffect(() => {
    if (!key || !encoding || !(body instanceof Uint8Array)) return;
    if (cache.current.has(key) || running.current.has(key) || settled.current.has(key)) return;
    running.current.add(key);
    commands
      .decompressContent(Array.from(body), encoding)
      .then((result) => {
        if (result.status === "ok") cache.current.set(key, Uint8Array.from(result.data ?? []));
        else cache.current.delete(key);
      })
      .catch((error) => {
        console.error("解压 Body 失败:", error);
        cache.current.delete(key);
      })
      .finally(() => {
        running.current.delete(key);
        settled.current.add(key);
        // A result for a body no longer shown stays cached but changes nothing on screen.
        if (keyRef.current === key) rerender();
      });
  }, [key, body, encoding]);

  const decoded = key ? cache.current.get(key) : undefined;
  return { key, decoded, decoding: !!key && !decoded && !settled.current.has(key) };
}
