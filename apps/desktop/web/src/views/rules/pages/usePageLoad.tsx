// A configuration page's first read. Until it succeeded the page has nothing of its own to save:
// a failed read shows the error with a retry, and the page's save controls stay off, so stored
// values are never overwritten with the page's defaults.
import { Button, Callout, Flex } from "@radix-ui/themes";
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../../../shell";

export type PageLoadStatus = "loading" | "ready" | "failed";

export function usePageLoad(load: () => Promise<boolean>) {
  const [status, setStatus] = useState<PageLoadStatus>(isDesktopShell ? "loading" : "failed");
  const latest = useRef(load);
  latest.current = load;
  const run = useCallback(() => {
    if (!isDesktopShell) return;
    setStatus("loading");
    let current = true;
    latest.current().then(
      (ok) => current && setStatus(ok ? "ready" : "failed"),
      (error: unknown) => {
        console.error(error);
        if (current) setStatus("failed");
      },
    );
    return () => {
      current = false;
    };
  }, []);
  useEffect(() => run(), [run]);
  return { status, loaded: status === "ready", retry: run };
}

export function LoadFailed({ text, onRetry }: { text: string; onRetry(): void }) {
  return (
    <Callout.Root color="red" size="1" data-testid="config-load-failed">
      <Flex align="center" gap="3">
        <Callout.Text>{text}</Callout.Text>
        <Button size="1" variant="soft" onClick={onRetry} data-testid="config-load-retry">
          重试
        </Button>
      </Flex>
    </Callout.Root>
  );
}
