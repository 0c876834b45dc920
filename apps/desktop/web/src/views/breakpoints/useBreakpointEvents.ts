// The breakpoint subscription every window keeps: hits enter this window's store, resolved ones
// (decided, timed out, or abandoned by their client) leave it. The main window brings up the
// breakpoint window on every hit.
import { useEffect } from "react";
import { commands, subscribeChannel, type BreakpointEvent } from "../../bindings";
import { currentLabel, isDesktopShell } from "../../shell";
import { useBreakpointStore } from "./breakpointStore";
import { releaseTemporaryRuleOf, sweepTemporaryRules } from "./temporaryRules";
import { logNativeError } from "../../stores/nativeErrorLog";

/** Asks the main window's page to show its breakpoint window. */
export const OPEN_BREAKPOINT_WINDOW_EVENT = "open-breakpoint-window";

export function openBreakpointWindow(): void {
  window.dispatchEvent(new Event(OPEN_BREAKPOINT_WINDOW_EVENT));
}

/** Brings up this page's breakpoint window with the hit of the session selected. */
export function openBreakpointWindowForSession(sessionId: string): void {
  const store = useBreakpointStore.getState();
  const hit = store.pending.find((pending) => (pending.session_id ?? "").trim() === sessionId);
  if (hit) store.selectHit(hit.hit_id);
  openBreakpointWindow();
}

export function applyBreakpointEvent(event: BreakpointEvent, label: string): void {
  const store = useBreakpointStore.getState();
  switch (event.type) {
    case "Hit":
      store.addHit(event.data);
      if (label === "main") openBreakpointWindow();
      break;
    case "Resolved": {
      const ended = store.pending.find((hit) => hit.hit_id === event.data.hit_id);
      store.removeHit(event.data.hit_id);
      // One window deletes the temporary rule of an ended hit, the main one.
      if (label === "main") void releaseTemporaryRuleOf(ended?.rule_id);
      break;
    }
    case "Skipped":
      console.info("Breakpoint skipped:", event.data);
      break;
  }
}

export function useBreakpointEvents(): void {
  useEffect(() => {
    if (!isDesktopShell) return;
    let stopped = false;
    let stop = () => {
      stopped = true;
    };
    const label = currentLabel();
    subscribeChannel<BreakpointEvent>(
      (channel) => commands.subscribeBreakpointEvents(channel),
      (event) => applyBreakpointEvent(event, label),
    )
      .then((subscription) => {
        if (subscription.result.status !== "ok") void logNativeError("订阅断点事件失败:", subscription.result.error);
        if (stopped) {
          subscription.stop();
          return;
        }
        stop = subscription.stop;
        // Read once the subscription stands, so that no hit falls between the list and the events.
        void loadPendingBreakpointHits().then(() => {
          if (label !== "main") return;
          if (useBreakpointStore.getState().pending.length > 0) openBreakpointWindow();
          void sweepTemporaryRules();
        });
      })
      .catch((error: unknown) => console.error("订阅断点事件失败:", error));
    return () => stop();
  }, []);
}

/** Lists the hits raised before this window subscribed; the store's order applies. */
export async function loadPendingBreakpointHits(): Promise<void> {
  try {
    const result = await commands.getPendingBreakpointHits();
    if (result.status !== "ok") {
      await logNativeError("获取待处理断点失败:", result.error);
      return;
    }
    const { upsertHit } = useBreakpointStore.getState();
    for (const hit of result.data) upsertHit(hit);
  } catch (error) {
    console.error("获取待处理断点失败:", error);
  }
}
