// Retry with a chosen number of attempts and interval.
import { Button, Dialog, Flex, Spinner, Text, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useSessionStore } from "../../stores/sessionStore";
import { toast } from "../../toast/Toaster";
import { useRequestActionStore } from "./requestActionStore";
import { RETRY_ATTEMPTS_MAX, RETRY_ATTEMPTS_MIN, RETRY_INTERVAL_MAX_MS, RETRY_INTERVAL_MIN_MS, executeRequestRetry } from "./retry";
import { reportRetryResult } from "./sessionActions";

export const ATTEMPTS_MIN = RETRY_ATTEMPTS_MIN;
export const ATTEMPTS_MAX = RETRY_ATTEMPTS_MAX;
export const INTERVAL_MIN = RETRY_INTERVAL_MIN_MS;
export const INTERVAL_MAX = RETRY_INTERVAL_MAX_MS;

/** Digits only after trimming, else undefined. */
export function parseIntegerInput(text: string): number | undefined {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number.parseInt(trimmed, 10) : undefined;
}

export function RetryCustomDialog() {
  const open = useRequestActionStore((state) => state.activeDialog === "retry-custom");
  const payload = useRequestActionStore((state) => state.retryCustomPayload);
  const [attempts, setAttempts] = useState("3");
  const [interval, setIntervalText] = useState("0");
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);

  useEffect(() => {
    if (!open) return;
    setAttempts(String(payload?.defaultAttempts ?? 3));
    setIntervalText(String(payload?.defaultIntervalMs ?? 0));
    setError("");
  }, [open, payload]);

  const close = () => useRequestActionStore.getState().closeDialog();

  const start = async () => {
    const session = payload && useSessionStore.getState().sessions.find((item) => item.id === payload.requestId);
    if (!payload || !session) {
      toast.error("请求不存在，无法执行重试");
      return;
    }
    const count = parseIntegerInput(attempts);
    if (count === undefined || count < ATTEMPTS_MIN || count > ATTEMPTS_MAX) {
      setError(`重试次数必须是 ${ATTEMPTS_MIN}-${ATTEMPTS_MAX} 的整数`);
      return;
    }
    const intervalMs = parseIntegerInput(interval);
    if (intervalMs === undefined || intervalMs < INTERVAL_MIN || intervalMs > INTERVAL_MAX) {
      setError(`重试间隔必须是 ${INTERVAL_MIN}-${INTERVAL_MAX} 的整数(ms)`);
      return;
    }
    setError("");
    setRunning(true);
    try {
      reportRetryResult(await executeRequestRetry({ item: session, proxyUrl: payload.proxyUrl, attempts: count, intervalMs }));
      close();
    } catch (failure) {
      console.error("执行重试失败", failure);
      toast.error(failure instanceof Error && failure.message ? failure.message : "执行重试失败");
    } finally {
      setRunning(false);
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && !running && close()}>
      <Dialog.Content maxWidth="360px" aria-describedby={undefined} data-testid="retry-custom-dialog">
        <Dialog.Title>自定义重试</Dialog.Title>
        <Flex direction="column" gap="3">
          <label>
            <Text size="2">重试次数</Text>
            <TextField.Root type="number" min={ATTEMPTS_MIN} max={ATTEMPTS_MAX} value={attempts} disabled={running} onChange={(e) => setAttempts(e.target.value)} aria-label="重试次数" />
          </label>
          <label>
            <Text size="2">重试间隔(ms)</Text>
            <TextField.Root type="number" min={INTERVAL_MIN} max={INTERVAL_MAX} value={interval} disabled={running} onChange={(e) => setIntervalText(e.target.value)} aria-label="重试间隔(ms)" />
          </label>
          {error && <Text size="1" color="red" data-testid="retry-custom-error">{error}</Text>}
          <Flex gap="2" justify="end">
            <Button variant="soft" color="gray" disabled={running} onClick={close}>
              取消
            </Button>
            <Button disabled={running} onClick={() => void start()} data-testid="retry-custom-start">
              {running && <Spinner />}
              开始重试
            </Button>
          </Flex>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
