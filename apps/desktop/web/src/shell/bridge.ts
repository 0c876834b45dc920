// The one WebSocket between this window and Kestrow's interface server.
//
// Wire format (JSON text frames):
//   page -> server  {id, cmd, args}                 a command call
//   server -> page  {id, ok: value} | {id, err: t}  its answer, exactly once
//   server -> page  {chan: n, value}                a message on channel n, in order
//   server -> page  {chan: n, gap: count}           count messages of stream channel n were dropped
//                                                   because this window fell behind; later ones follow
//   server -> page  {event, payload}                a shell event
//   page -> server  {read: frames}                  the page has handled that many more frames;
//                                                   sent only on a socket opened with `reads=1`,
//                                                   whose live streams the server then bounds by
//                                                   what the page has not handled yet
// A server frame holds one message, or a JSON array of messages that are handled in array order
// (the server packs what is waiting into one frame).
// An argument "__CHANNEL__:n" binds channel n of this socket to the command's stream.
// Events are sent as the shell's own commands: "plugin:event|emit" {event, payload} reaches every
// window, this one included (the server echoes it back), "plugin:event|emit_to" {target, event,
// payload} every window with that label. A page never delivers its own events locally, so each
// listener hears an event exactly once, in the order the server relays them.
// "plugin:event|listen" {event} tells the server that this window now listens for an event (sent
// for its first listener, and again on every new socket), "plugin:event|unlisten" {event} that it
// no longer does: what the program asked of this window while none listened comes then.
//
// A dropped socket is reopened with a growing delay; calls that were waiting for an
// answer fail with BridgeError at once (the server may or may not have run them), and
// every stream subscription that had succeeded is sent again on the new socket.

export const BRIDGE_PATH = "/bridge";
export const CHANNEL_PREFIX = "__CHANNEL__:";
export const EMIT_COMMAND = "plugin:event|emit";
export const EMIT_TO_COMMAND = "plugin:event|emit_to";
export const LISTEN_COMMAND = "plugin:event|listen";
export const UNLISTEN_COMMAND = "plugin:event|unlisten";

/** Handled frames are reported once this many characters of them are in, or after this delay. */
export const READ_REPORT_CHARS = 64 * 1024;
export const READ_REPORT_DELAY_MS = 20;
/**
 * What a page takes in, in characters of frames per second, before it reports its reads more slowly
 * than it handles them. Under a flood of live events the server then drops them for this window
 * (and sends a gap marker) instead of keeping the page's thread busy with every session of the
 * flood, which took its frames and cores the proxy needs. A quiet spell saves up to
 * READ_BUDGET_BURST_CHARS, so a burst is taken in at once.
 */
export const READ_BUDGET_CHARS_PER_SECOND = 2_000_000;
export const READ_BUDGET_BURST_CHARS = 1_000_000;
/** WebSocket.OPEN, named here for sockets that are not the browser's. */
const SOCKET_OPEN = 1;

export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type BridgeState = "connecting" | "open" | "closed";

/** The subset of the browser's WebSocket the bridge uses; tests pass a fake. */
export interface SocketLike {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}
export type SocketFactory = (url: string) => SocketLike;

export interface BridgeOptions {
  url: string;
  /** This window's label: addressed events for other labels are dropped. */
  label: string;
  createSocket?: SocketFactory;
  /** Delays between reconnect attempts; the last one repeats. */
  reconnectDelaysMs?: number[];
  /** How long a call may wait for a socket to open before it fails. */
  connectTimeoutMs?: number;
}


interface PendingCall {
  cmd: string;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

interface WaitingCall {
  frame: { id: number; cmd: string; args: unknown };
  pending: PendingCall;
  timer: ReturnType<typeof setTimeout>;
}

interface Subscription {
  cmd: string;
  args: Record<string, unknown>;
}

export class Channel<T = unknown> {
  onmessage: (message: T) => void = () => {};
  /** Messages were dropped (the window fell behind): what was built from them must be reloaded. */
  ongap: (missed: number) => void = () => {};
  constructor(readonly id: number) {}
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

function channelIdsIn(value: unknown, found: number[] = []): number[] {
  if (value instanceof Channel) {
    found.push(value.id);
  } else if (typeof value === "string" && value.startsWith(CHANNEL_PREFIX)) {
    const id = Number(value.slice(CHANNEL_PREFIX.length));
    if (Number.isInteger(id)) found.push(id);
  } else if (Array.isArray(value)) {
    for (const item of value) channelIdsIn(item, found);
  } else if (value && typeof value === "object") {
    for (const item of Object.values(value)) channelIdsIn(item, found);
  }
  return found;
}

function isMessage(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

/** The messages of one frame, in order; undefined for a frame that is not JSON. */
function messagesOfFrame(data: unknown): unknown[] | undefined {
  if (typeof data !== "string") return undefined;
  try {
    const parsed: unknown = JSON.parse(data);
    return Array.isArray(parsed) ? parsed : [parsed];
  } catch {
    return undefined;
  }
}

export class Bridge {
  private readonly createSocket: SocketFactory;
  private readonly delays: number[];
  private readonly connectTimeoutMs: number;
  private socket: SocketLike | undefined;
  private state: BridgeState = "closed";
  private stopped = false;
  private attempt = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private nextCallId = 1;
  private nextChannelId = 1;
  private readonly inFlight = new Map<number, PendingCall>();
  private readonly waiting: WaitingCall[] = [];
  private readonly channels = new Map<number, Channel<unknown>>();
  private readonly subscriptions = new Map<number, Subscription>();
  private readonly listeners = new Map<string, Set<(event: ShellEvent) => void>>();
  private readonly stateListeners = new Set<(state: BridgeState) => void>();
  private readonly reportsReads: boolean;
  /**
   * The frames of the current socket handled and not reported yet (each its size and what it costs
   * the intake budget), the sum of their sizes, the report's timer.
   */
  private unreported: { chars: number; charged: number }[] = [];
  private unreportedChars = 0;
  private readReportTimer: ReturnType<typeof setTimeout> | undefined;
  /** Characters the page may still report as read, as of `readBudgetAt` (Date.now()). */
  private readBudget = READ_BUDGET_BURST_CHARS;
  private readBudgetAt = Date.now();

  constructor(private readonly options: BridgeOptions) {
    this.reportsReads = /[?&]reads=1(&|$)/.test(options.url);
    this.createSocket =
      options.createSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
    this.delays = options.reconnectDelaysMs ?? [250, 500, 1000, 2000, 5000];
    this.connectTimeoutMs = options.connectTimeoutMs ?? 15000;
  }

  get label(): string {
    return this.options.label;
  }

  get connectionState(): BridgeState {
    return this.state;
  }

  onStateChange(listener: (state: BridgeState) => void): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  /** Calls a native command. Rejects with the native error text (a string) or a BridgeError. */
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.stopped) {
      return Promise.reject(new BridgeError(`Bridge closed; ${cmd} was not sent`));
    }
    this.ensureConnecting();
    return new Promise<T>((resolve, reject) => {
      const id = this.nextCallId++;
      const channelIds = channelIdsIn(args);
      const pending: PendingCall = {
        cmd,
        resolve: (value) => {
          // A stream that the server accepted is replayed after a reconnect (once per call).
          const subscription = { cmd, args };
          for (const channelId of channelIds) this.subscriptions.set(channelId, subscription);
          resolve(value as T);
        },
        reject,
      };
      const frame = { id, cmd, args };
      if (this.socket && this.state === "open") {
        this.sendCall(frame, pending);
        return;
      }
      const timer = setTimeout(() => {
        const index = this.waiting.findIndex((w) => w.frame.id === id);
        if (index >= 0) this.waiting.splice(index, 1);
        reject(new BridgeError(`Kestrow is not reachable; ${cmd} was not sent`));
      }, this.connectTimeoutMs);
      this.waiting.push({ frame, pending, timer });
    });
  }

  createChannel<T>(onmessage?: (message: T) => void): Channel<T> {
    const channel = new Channel<T>(this.nextChannelId++);
    if (onmessage) channel.onmessage = onmessage;
    this.channels.set(channel.id, channel as Channel<unknown>);
    return channel;
  }

  /** Listens to a shell event from any window (and this one). Returns the unlisten function. */
  listen<T>(event: string, handler: (event: ShellEvent<T>) => void): () => void {
    this.ensureConnecting();
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
      this.announce(LISTEN_COMMAND, event);
    }
    const wrapped = handler as (event: ShellEvent) => void;
    set.add(wrapped);
    return () => {
      set.delete(wrapped);
      if (set.size === 0 && this.listeners.get(event) === set) {
        this.listeners.delete(event);
        this.announce(UNLISTEN_COMMAND, event);
      }
    };
  }

  /** Tells the server which events this window listens for; a closed socket tells it on opening. */
  private announce(cmd: string, event: string): void {
    if (!this.socket || this.state !== "open") return;
    const id = this.nextCallId++;
    this.sendCall(
      { id, cmd, args: { event } },
      {
        cmd,
        resolve: () => {},
        reject: (reason) => console.warn(`${cmd} ${event} failed:`, String(reason)),
      },
    );
  }

  /** Sends an event to every window, this one included (through the server, like any other). */
  emit(event: string, payload?: unknown): Promise<void> {
    return this.sendEvent(EMIT_COMMAND, { event, payload: payload ?? null });
  }

  /** Sends an event to the windows with the given label only. */
  emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    return this.sendEvent(EMIT_TO_COMMAND, { target, event, payload: payload ?? null });
  }

  /** Stops reconnecting and fails everything still waiting. */
  close(): void {
    this.stopped = true;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.failOutstanding("Bridge closed");
    const socket = this.socket;
    this.socket = undefined;
    if (socket) {
      socket.onclose = null;
      socket.close();
    }
    this.setState("closed");
  }

  connect(): void {
    this.ensureConnecting();
  }

  private ensureConnecting(): void {
    if (this.stopped || this.socket || this.reconnectTimer) return;
    this.open();
  }

  private open(): void {
    this.reconnectTimer = undefined;
    this.setState("connecting");
    let socket: SocketLike;
    try {
      socket = this.createSocket(this.options.url);
    } catch (error) {
      console.warn("Bridge socket could not be created:", String(error));
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.attempt = 0;
      this.setState("open");
      for (const event of this.listeners.keys()) this.announce(LISTEN_COMMAND, event);
      this.resubscribe();
      for (const waiting of this.waiting.splice(0)) {
        clearTimeout(waiting.timer);
        this.sendCall(waiting.frame, waiting.pending);
      }
    };
    socket.onmessage = (ev) => {
      if (this.socket !== socket) return;
      const carriesStream = this.receive(ev.data);
      if (this.reportsReads) this.noteFrameRead(typeof ev.data === "string" ? ev.data.length : 0, carriesStream);
    };
    socket.onerror = () => {
      // The close that follows does the work.
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = undefined;
      this.forgetReads();
      this.failInFlight();
      if (this.stopped) {
        this.setState("closed");
        return;
      }
      this.setState("connecting");
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.stopped) return;
    const delay = this.delays[Math.min(this.attempt, this.delays.length - 1)] ?? 1000;
    this.attempt += 1;
    this.reconnectTimer = setTimeout(() => this.open(), delay);
  }

  private resubscribe(): void {
    // Channel ids stay the same on the new socket, so the handlers keep working.
    const seen = new Set<Subscription>();
    for (const subscription of this.subscriptions.values()) {
      if (seen.has(subscription)) continue;
      seen.add(subscription);
      const id = this.nextCallId++;
      this.sendCall(
        { id, cmd: subscription.cmd, args: subscription.args },
        {
          cmd: subscription.cmd,
          resolve: () => {},
          reject: (reason) =>
            console.error(`Resubscribing ${subscription.cmd} failed:`, String(reason)),
        },
      );
    }
  }

  private sendCall(frame: { id: number; cmd: string; args: unknown }, pending: PendingCall): void {
    let text: string;
    try {
      text = JSON.stringify(frame);
    } catch (error) {
      pending.reject(new BridgeError(`Arguments of ${frame.cmd} are not JSON: ${String(error)}`));
      return;
    }
    this.inFlight.set(frame.id, pending);
    try {
      this.socket!.send(text);
    } catch (error) {
      this.inFlight.delete(frame.id);
      pending.reject(new BridgeError(`Sending ${frame.cmd} failed: ${String(error)}`));
    }
  }

  // Events are fire-and-forget for their senders: a failure is reported here, never thrown.
  private sendEvent(cmd: string, args: Record<string, unknown>): Promise<void> {
    return this.invoke(cmd, args).then(
      () => undefined,
      (reason: unknown) => {
        const text = reason instanceof Error ? reason.message : String(reason);
        console.warn(`Event ${String(args.event)} was not delivered: ${text}`);
      },
    );
  }

  /**
   * A frame's characters count against the intake budget only when it carries stream values: the
   * budget bounds what live streams take of the page. An answer counts for nothing, however large:
   * a page of stored sessions runs to megabytes, and charged to the budget it held the live stream
   * back for seconds after each read, while the page waited for that stream to tell it to read again.
   */
  private noteFrameRead(chars: number, carriesStream: boolean): void {
    this.unreported.push({ chars, charged: carriesStream ? chars : 0 });
    this.unreportedChars += chars;
    if (this.unreportedChars >= READ_REPORT_CHARS) this.reportReads();
    else this.readReportTimer ??= setTimeout(() => this.reportReads(), READ_REPORT_DELAY_MS);
  }

  /** Reports the oldest unreported frames the budget covers; the rest wait for it to refill. */
  private reportReads(): void {
    clearTimeout(this.readReportTimer);
    this.readReportTimer = undefined;
    const now = Date.now();
    this.readBudget = Math.min(
      READ_BUDGET_BURST_CHARS,
      this.readBudget + ((now - this.readBudgetAt) * READ_BUDGET_CHARS_PER_SECOND) / 1000,
    );
    this.readBudgetAt = now;
    let frames = 0;
    // A frame larger than the whole budget goes once the budget is full, and empties it: it does
    // not leave a debt of seconds.
    while (frames < this.unreported.length && (this.unreported[frames]!.charged <= this.readBudget || this.readBudget >= READ_BUDGET_BURST_CHARS)) {
      this.readBudget = Math.max(0, this.readBudget - this.unreported[frames]!.charged);
      this.unreportedChars -= this.unreported[frames]!.chars;
      frames += 1;
    }
    this.unreported.splice(0, frames);
    if (frames && this.socket?.readyState === SOCKET_OPEN) this.socket.send(JSON.stringify({ read: frames }));
    if (this.unreported.length) {
      const wanted = Math.min(this.unreported[0]!.charged, READ_BUDGET_BURST_CHARS) - this.readBudget;
      const wait = Math.max(READ_REPORT_DELAY_MS, Math.ceil((wanted * 1000) / READ_BUDGET_CHARS_PER_SECOND));
      this.readReportTimer = setTimeout(() => this.reportReads(), wait);
    }
  }

  private forgetReads(): void {
    clearTimeout(this.readReportTimer);
    this.readReportTimer = undefined;
    this.unreported = [];
    this.unreportedChars = 0;
  }

  /** Handles a frame's messages in order; whether any of them was a stream's. */
  private receive(data: unknown): boolean {
    const messages = messagesOfFrame(data);
    if (!messages) {
      console.warn("Bridge dropped a frame that is not a JSON object");
      return false;
    }
    let carriesStream = false;
    for (const message of messages) {
      if (isMessage(message)) {
        carriesStream ||= typeof message.chan === "number";
        this.receiveMessage(message);
      } else {
        console.warn("Bridge dropped a frame that is not a JSON object");
      }
    }
    return carriesStream;
  }

  private receiveMessage(message: Record<string, unknown>): void {
    if (typeof message.id === "number") {
      const pending = this.inFlight.get(message.id);
      if (!pending) return;
      this.inFlight.delete(message.id);
      if ("err" in message) {
        pending.reject(typeof message.err === "string" ? message.err : JSON.stringify(message.err));
      } else {
        pending.resolve(message.ok ?? null);
      }
      return;
    }
    if (typeof message.chan === "number") {
      const channel = this.channels.get(message.chan);
      if (channel) {
        try {
          if (typeof message.gap === "number") channel.ongap(message.gap);
          else channel.onmessage(message.value);
        } catch (error) {
          console.error("Channel handler failed:", error);
        }
      }
      return;
    }
    if (typeof message.event === "string") {
      // The server sends addressed events only to their windows; a stray one is dropped here too.
      if (typeof message.target === "string" && message.target !== this.options.label) return;
      this.dispatch(message.event, message.payload ?? null);
    }
  }

  private dispatch(event: string, payload: unknown): void {
    const handlers = this.listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(`Handler of ${event} failed:`, error);
      }
    }
  }

  private failInFlight(): void {
    const calls = [...this.inFlight.values()];
    this.inFlight.clear();
    for (const call of calls) {
      call.reject(
        new BridgeError(`Connection to Kestrow was lost before ${call.cmd} answered`),
      );
    }
  }

  private failOutstanding(reason: string): void {
    this.failInFlight();
    for (const waiting of this.waiting.splice(0)) {
      clearTimeout(waiting.timer);
      waiting.pending.reject(new BridgeError(`${reason}; ${waiting.frame.cmd} was not sent`));
    }
  }

  private setState(state: BridgeState): void {
    if (this.state === state) return;
    this.state = state;
    for (const listener of [...this.stateListeners]) listener(state);
  }
}
