// The breakpoint window's content: the waiting hits on the left, the selected one on the right.
import { Box, Flex, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { selectedHit, useBreakpointStore } from "./breakpointStore";
import { HitDetail } from "./HitDetail";
import { HitList } from "./HitList";
import "./breakpoints.css";

const CLOCK_MS = 250;

/** The current time, refreshed while there is a countdown to show. */
function useCountdownClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

export function BreakpointPanel() {
  const pending = useBreakpointStore((state) => state.pending);
  const selectHit = useBreakpointStore((state) => state.selectHit);
  const selected = useBreakpointStore(selectedHit);
  const now = useCountdownClock(pending.length > 0);

  if (pending.length === 0)
    return (
      <Flex className="bp-empty" align="center" justify="center" data-testid="bp-empty">
        <Text color="gray">暂无断点</Text>
      </Flex>
    );

  return (
    <Flex className="bp-window" minHeight="0">
      <HitList pending={pending} selectedId={selected?.hit_id} now={now} onSelect={selectHit} />
      <Box className="bp-detail-scroll" flexGrow="1" minWidth="0">
        {selected && <HitDetail key={selected.hit_id} hit={selected} />}
      </Box>
    </Flex>
  );
}
