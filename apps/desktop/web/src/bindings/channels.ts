import { createChannel, isDesktopShell, type Channel } from "../shell";
import type { Result } from "./envelope";

export interface Subscription {
  result: Result<null>;
  /** Replaces the channel's handler with one that ignores messages (there is no unsubscribe). */
  stop(): void;
}

/**
 * Creates a channel with its handlers set, then calls the subscription binding with it. `onGap`
 * hears how many messages the native side dropped because this window fell behind.
 * Outside the shell nothing is subscribed.
 */
export async function subscribeChannel<T>(
  subscribe: (channel: Channel<T>) => Promise<Result<null>>,
  onMessage: (message: T) => void,
  onGap?: (missed: number) => void,
): Promise<Subscription> {
  if (!isDesktopShell) {
    return { result: { status: "error", error: "Not running inside Kestrow" }, stop: () => {} };
  }
  const channel = createChannel<T>(onMessage);
  if (onGap) channel.ongap = onGap;
  const result = await subscribe(channel);
  return {
    result,
    stop: () => {
      channel.onmessage = () => {};
      channel.ongap = () => {};
    },
  };
}
