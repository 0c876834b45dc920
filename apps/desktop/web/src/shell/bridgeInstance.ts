import { BRIDGE_PATH, Bridge, BridgeError, Channel, type ShellEvent } from "./bridge";
import { currentLabel, isDesktopShell } from "./platform";

let bridge: Bridge | undefined;

function bridgeUrl(label: string): string {
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  // The access cookie set by the interface server travels with the upgrade request; the label
  // tells the server which window this is (addressed events, the window's grants); `reads=1` that
  // this page reports the frames it has handled, so that a flood of live events waits at the server
  // (and is dropped there, with a gap marker) instead of piling up unread in the browser.
  return `${scheme}//${window.location.host}${BRIDGE_PATH}?label=${encodeURIComponent(label)}&reads=1`;
}

/** This window's bridge, opened on first use. */
export function getBridge(): Bridge {
  if (!isDesktopShell) throw new BridgeError("Not running inside Kestrow");
  if (!bridge) {
    const label = currentLabel();
    bridge = new Bridge({ url: bridgeUrl(label), label });
  }
  return bridge;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopShell) return Promise.reject(new BridgeError("Not running inside Kestrow"));
  return getBridge().invoke<T>(cmd, args);
}

/**
 * A command whose value is a byte string (a stored body), answered as the bytes themselves: the
 * interface server's command route, with the access cookie, instead of a JSON list of numbers over
 * the socket, which for a body of some MiB is four times its size and slow to read back. A refusal
 * rejects with the command's error text.
 */
export async function invokeBytes(cmd: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  if (!isDesktopShell) throw new BridgeError("Not running inside Kestrow");
  const response = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json", Accept: "application/octet-stream" },
    body: JSON.stringify(args),
  });
  if (!response.ok) {
    const text = await response.text();
    let message = text;
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed === "string") message = parsed;
    } catch {
      // Not JSON: the text as it came.
    }
    throw new BridgeError(message || `${cmd} failed (${response.status})`);
  }
  return new Uint8Array(await response.arrayBuffer());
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

/** Broadcasts an event to every window, this one included; resolves once sent (never rejects). */
export function emit(event: string, payload?: unknown): Promise<void> {
  return isDesktopShell ? getBridge().emit(event, payload) : Promise.resolve();
}

/** Sends an event to the windows with this label; resolves once sent (never rejects). */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return isDesktopShell ? getBridge().emitTo(target, event, payload) : Promise.resolve();
}

export { Channel, BridgeError, type ShellEvent };
