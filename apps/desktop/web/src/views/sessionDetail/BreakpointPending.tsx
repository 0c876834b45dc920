// The countdown of a session that waits at a breakpoint: a thin bar over the panel and a centred
// text that opens the breakpoint window at the session.
import { Spinner } from "@radix-ui/themes";
import { memo, useEffect, useState } from "react";
import { toBreakpointPendingView, type BreakpointHit, type BreakpointPendingView } from "../../stores/breakpointStore";
import { openBreakpointWindowForSession } from "../breakpoints/useBreakpointEvents";

/** The pending view of a hit, recomputed once a second while there is one. */
export function usePendingView(hit: BreakpointHit | undefined): BreakpointPendingView | undefined {
  const [now, setNow] = useState(() => Date.now());
  const hitId = hit?.hit_id;
  useEffect(() => {
    if (!hitId) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [hitId]);
  return hit ? toBreakpointPendingView(hit, now) : undefined;
}

/** Brings up this page's breakpoint window with the session's hit selected. */
export const openBreakpointWindowFor = openBreakpointWindowForSession;

export const BreakpointPendingBar = memo(function BreakpointPendingBar({ hit }: { hit: BreakpointHit | undefined }) {
  const view = usePendingView(hit);
  if (!view) return null;
  return (
    <div className="breakpoint-pending-track" data-testid="breakpoint-pending-bar">
      <div className="breakpoint-pending-fill" style={{ width: `${Math.round(view.progress * 100)}%` }} />
    </div>
  );
});

export const BreakpointPendingCenterText = memo(function BreakpointPendingCenterText(props: {
  hit: BreakpointHit | undefined;
  onClick(): void;
}) {
  const view = usePendingView(props.hit);
  if (!view) return null;
  return (
    <button type="button" className="breakpoint-pending-overlay" onClick={props.onClick} data-testid="breakpoint-pending-text">
      <Spinner size="1" />
      {`等待断点决策中 · ${view.remainingSec}s`}
    </button>
  );
});
