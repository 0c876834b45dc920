// The breakpoint window opened as the route "/breakpoints" in a window of its own: it lists the
// hits raised before it existed and selects the session its opener names.
import { Flex } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { emitTo, listen } from "../../shell";
import { BreakpointPanel } from "./BreakpointPanel";
import { useBreakpointStore } from "./breakpointStore";
import { parseInitialSession } from "./initialSession";

/** Selects the hit of the session an opener asked for, now or as soon as one arrives. */
function useWantedSession(): void {
  const [wanted, setWanted] = useState<string>();
  const pending = useBreakpointStore((state) => state.pending);

  useEffect(() => {
    let unlisten = () => {};
    try {
      unlisten = listen<unknown>("breakpoints-initial", (event) => setWanted(parseInitialSession(event.payload)));
    } catch (error) {
      console.error("监听断点初始化事件失败:", error);
    }
    emitTo("main", "breakpoints-ready", { label: "breakpoints" }).catch((error: unknown) => console.error("发送断点窗口就绪事件失败:", error));
    return unlisten;
  }, []);

  useEffect(() => {
    if (!wanted) return;
    const hit = pending.find((candidate) => candidate.session_id?.trim() === wanted);
    if (!hit) return;
    useBreakpointStore.getState().selectHit(hit.hit_id);
    setWanted(undefined);
  }, [wanted, pending]);
}

export function BreakpointWindow() {
  useWantedSession();
  return (
    <Flex direction="column" height="100vh" className="app-canvas" data-testid="view-breakpoints">
      <BreakpointPanel />
    </Flex>
  );
}
