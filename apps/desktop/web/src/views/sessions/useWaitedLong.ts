import { useEffect, useState } from "react";

/** How long a row stays busy (in flight or streaming) before its pulse and spinner begin. */
export const ROW_ANIMATION_DELAY_MS = 400;

// The rows' delays, run by one timer for all of them: under heavy traffic rows are drawn and dropped
// by the dozen every few frames, and a timer of their own was set and cleared for each.
const due = new Map<() => void, number>();
let timer: ReturnType<typeof setTimeout> | undefined;
let timerAt = Infinity;

function arm(now: number): void {
  let next = Infinity;
  for (const at of due.values()) next = Math.min(next, at);
  timerAt = next;
  timer = next === Infinity ? undefined : setTimeout(fire, Math.max(0, next - now));
}

function fire(): void {
  const now = Date.now();
  for (const [callback, at] of due) {
    if (at > now) continue;
    due.delete(callback);
    callback();
  }
  arm(now);
}

/** Calls `callback` once `delayMs` have passed, unless the returned cancel comes first. */
function callAfter(delayMs: number, callback: () => void): () => void {
  const at = Date.now() + delayMs;
  due.set(callback, at);
  if (at < timerAt) {
    clearTimeout(timer);
    timerAt = at;
    timer = setTimeout(fire, delayMs);
  }
  return () => {
    due.delete(callback);
  };
}

/**
 * True once `busy` has held for `delayMs` since this row was drawn busy. Under heavy traffic the rows
 * on screen are replaced every few frames; rows that go before the delay never start an animation,
 * where animations begun with a CSS delay would each still be created, timed and dropped.
 */
export function useWaitedLong(busy: boolean, delayMs = ROW_ANIMATION_DELAY_MS): boolean {
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (!busy) return;
    return callAfter(delayMs, () => setWaited(true));
  }, [busy, delayMs]);
  return busy && waited;
}
