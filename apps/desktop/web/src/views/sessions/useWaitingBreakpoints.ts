// The table's view of the breakpoint hits that wait: per session, the remaining share of its time
// limit and seconds, from a clock that ticks only while some hit waits.
import { useEffect, useMemo, useState } from "react";
import { buildBreakpointSessionMap, toBreakpointPendingView, useBreakpointStore, type BreakpointPendingView } from "../../stores/breakpointStore";

export const BREAKPOINT_CLOCK_MS = 250;

const NO_VIEWS: ReadonlyMap<string, BreakpointPendingView> = new Map();

export function useWaitingBreakpoints(): ReadonlyMap<string, BreakpointPendingView> {
  const pending = useBreakpointStore((s) => s.pending);
  const [now, setNow] = useState(() => Date.now());
  const waiting = pending.length > 0;
  useEffect(() => {
    if (!waiting) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), BREAKPOINT_CLOCK_MS);
    return () => clearInterval(timer);
  }, [waiting]);
  return useMemo(() => {
    if (!pending.length) return NO_VIEWS;
    const views = new Map<string, BreakpointPendingView>();
    for (const [sessionId, hit] of buildBreakpointSessionMap(pending)) {
      const view = toBreakpointPendingView(hit, now);
      // A hit past its limit is being let through or stopped by the program: the row no longer waits.
      if (view.remainingMs > 0) views.set(sessionId, view);
    }
    return views;
  }, [pending, now]);
}
