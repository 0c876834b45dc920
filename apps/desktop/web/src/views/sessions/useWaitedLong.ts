import { useEffect, useState } from "react";

/** How long a row stays busy (in flight or streaming) before its pulse and spinner begin. */
export const ROW_ANIMATION_DELAY_MS = 400;

/**
 * True once `busy` has held for `delayMs` since this row was drawn busy. Under heavy traffic the rows
 * on screen are replaced every few frames; rows that go before the delay never start an animation,
 * where animations begun with a CSS delay would each still be created, timed and dropped.
 */
export function useWaitedLong(busy: boolean, delayMs = ROW_ANIMATION_DELAY_MS): boolean {
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (!busy) return;
    const timer = window.setTimeout(() => setWaited(true), delayMs);
    return () => window.clearTimeout(timer);
  }, [busy, delayMs]);
  return busy && waited;
}
