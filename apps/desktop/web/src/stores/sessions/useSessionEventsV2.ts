import { useEffect } from "react";
import { subscribeChannel } from "../../bindings/channels";
import { commands } from "../../bindings/commands";
import { getBridge, isDesktopShell } from "../../shell";
import { useSessionStore } from "../sessionStore";
import { SessionEventPump } from "./eventPump";
import { logNativeError } from "../nativeErrorLog";

/**
 * The main window's live session stream: loads connections, the first page and the statistics,
 * subscribes to the session-event channel, and reloads from storage when the native side dropped
 * events for this window (a gap) and whenever the bridge comes back after a drop (events sent
 * meanwhile are lost).
 */
export function useSessionEventsV2(): void {
  useEffect(() => {
    if (!isDesktopShell) return;
    const pump = new SessionEventPump({
      applySessionEvents: (events) => useSessionStore.getState().applySessionEvents(events),
      reloadFromStorage: (scope) =>
        useSessionStore
          .getState()
          .reloadFromStorage(scope)
          .catch((error: unknown) => console.error("Failed to initialize session data:", error)),
    });
    // The first load runs like a reload: live events that arrive before the page wait for it.
    pump.reload();

    let stopChannel: (() => void) | undefined;
    let unmounted = false;
    subscribeChannel<unknown>(
      (channel) => commands.subscribeSessionEvents(channel as never),
      (message) => pump.receive(message),
      () => pump.gap(),
    )
      .then((subscription) => {
        stopChannel = subscription.stop;
        if (unmounted) subscription.stop();
        if (subscription.result.status !== "ok") void logNativeError("订阅会话事件失败:", subscription.result.error);
      })
      .catch((error: unknown) => console.error("订阅会话事件失败:", error));

    const bridge = getBridge();
    let wasOpen = bridge.connectionState === "open";
    const unlistenState = bridge.onStateChange((state) => {
      if (state === "open" && wasOpen) pump.reload();
      if (state === "open") wasOpen = true;
    });

    return () => {
      unmounted = true;
      pump.stop();
      stopChannel?.();
      unlistenState();
    };
  }, []);
}
