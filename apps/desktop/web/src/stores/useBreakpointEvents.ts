// Every window's subscription to the breakpoint channel: hits join the store, resolved ones leave
// it; the main window brings up the breakpoint window on each hit.
import { useEffect } from "react";
import { subscribeChannel } from "../bindings/channels";
import { commands } from "../bindings/commands";
import type { BreakpointEvent } from "../bindings/generated";
import { currentLabel, isDesktopShell } from "../shell";
import { createBreakpointWindow } from "../windows/windowHelpers";
import { useBreakpointStore } from "./breakpointStore";

export function applyBreakpointEvent(event: BreakpointEvent, label: string): void {
  const store = useBreakpointStore.getState();
  switch (event.type) {
    case "Hit":
      store.addHit(event.data);
      if (label === "main") void createBreakpointWindow();
      break;
    case "Resolved":
      store.removeHit(event.data.hit_id);
      break;
    case "Skipped":
      console.warn("Breakpoint skipped:", event.data);
      break;
  }
}

export function useBreakpointEvents(): void {
  useEffect(() => {
    if (!isDesktopShell) return;
    const label = currentLabel();
    let stop: (() => void) | undefined;
    let unmounted = false;
    subscribeChannel<BreakpointEvent>(
      (channel) => commands.subscribeBreakpointEvents(channel as never),
      (event) => applyBreakpointEvent(event, label),
    )
      .then((subscription) => {
        stop = subscription.stop;
        if (unmounted) subscription.stop();
        if (subscription.result.status !== "ok") console.error("订阅断点事件失败:", subscription.result.error);
      })
      .catch((error: unknown) => console.error("订阅断点事件失败:", error));
    return () => {
      unmounted = true;
      stop?.();
    };
  }, []);
}
