// Flash tokens of sidebar rows: each queued entry of the session store restarts its row's fade.
import { useEffect, useRef, useState } from "react";
import { useSessionStore } from "../../stores/sessionStore";
import type { SidebarEntryKind } from "../../stores/sessions/flashes";
import { FLASH_DURATION_MS } from "./sidebarLists";

export type FlashTokens = Record<SidebarEntryKind, Record<string, number>>;

const emptyTokens = (): FlashTokens => ({ domain: {}, process: {}, device: {} });

export function useEntryFlashes(): FlashTokens {
  const queue = useSessionStore((s) => s.sidebarEntryFlashQueue);
  const [tokens, setTokens] = useState<FlashTokens>(emptyTokens);
  const lastSeq = useRef(0);
  const counter = useRef(0);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const fresh = queue.filter((entry) => entry.seq > lastSeq.current);
    if (fresh.length === 0) return;
    lastSeq.current = fresh.reduce((highest, entry) => Math.max(highest, entry.seq), lastSeq.current);
    // A burst names the same few rows over and over: only the last flash of each row in it counts,
    // so the burst costs one token and one timer per row, not one per entry.
    const lastOfRow = new Map<string, { kind: SidebarEntryKind; value: string }>();
    for (const entry of fresh) {
      const value = entry.value.trim();
      if (!value) continue;
      const key = `${entry.kind}\u0000${value}`;
      lastOfRow.delete(key);
      lastOfRow.set(key, { kind: entry.kind, value });
    }
    const added: { kind: SidebarEntryKind; value: string; token: number }[] = [];
    for (const [key, { kind, value }] of lastOfRow) {
      const token = ++counter.current;
      added.push({ kind, value, token });
      const pending = timers.current.get(key);
      if (pending) clearTimeout(pending);
      timers.current.set(
        key,
        setTimeout(() => {
          timers.current.delete(key);
          setTokens((current) => {
            if (current[kind][value] !== token) return current;
            const { [value]: _gone, ...rest } = current[kind];
            return { ...current, [kind]: rest };
          });
        }, FLASH_DURATION_MS),
      );
    }
    if (added.length === 0) return;
    setTokens((current) => {
      const next = { domain: { ...current.domain }, process: { ...current.process }, device: { ...current.device } };
      for (const { kind, value, token } of added) next[kind][value] = token;
      return next;
    });
  }, [queue]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  return tokens;
}
