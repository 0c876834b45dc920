import { BRIDGE_PATH, Bridge, BridgeError, Channel, type ShellEvent } from "./bridge";
import { currentLabel, isDesktopShell } from "./platform";

let bridge: Bridge | undefined;

function bridgeUrl(): string {
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  // The access cookie set by the interface server travels with the upgrade request.
  return `${scheme}//${window.location.host}${BRIDGE_PATH}`;
}

/** This window's bridge, opened on first use. */
export function getBridge(): Bridge {
  if (!isDesktopShell) throw new BridgeError("Not running inside Kestrow");
  bridge ??= new Bridge({ url: bridgeUrl(), label: currentLabel() });
  return bridge;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopShell) return Promise.reject(new BridgeError("Not running inside Kestrow"));
  return getBridge().invoke<T>(cmd, args);
}

export function createChannel<T>(onmessage?: (message: T) => void): Channel<T> {
  return getBridge().createChannel<T>(onmessage);
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): () => void {
  if (!isDesktopShell) return () => {};
  return getBridge().listen<T>(event, handler);
}

export function once<T>(event: string, handler: (event: ShellEvent<T>) => void): () => void {
  const unlisten = listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

export function emit(event: string, payload?: unknown): void {
  if (isDesktopShell) getBridge().emit(event, payload);
}

export function emitTo(target: string, event: string, payload?: unknown): void {
  if (isDesktopShell) getBridge().emitTo(target, event, payload);
}

export { Channel, BridgeError, type ShellEvent };
