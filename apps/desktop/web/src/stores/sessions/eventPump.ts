// Live session events reach the store at most once per animation frame: the channel's messages
// are queued in arrival order and folded into the store's current state in one change per frame.
// Under a steady stream the changes are further spaced by MIN_FLUSH_INTERVAL_MS: every change
// re-renders, lays out, paints and rasterises the table, and at thousands of sessions a second that
// work, paid every frame, took the page's frames and the cores the proxy needs. While the native
// side drops events for this window (gaps come) they are spaced by FLOOD_FLUSH_INTERVAL_MS: the
// stream is then more than the page takes in, every change replaces all the rows in view, and half
// as many changes leave the proxy the cores and the page its frames.
// A gap in the stream (the native side dropped messages for this window: `gap()`) means sessions
// are missing from the list or lack some of their events; it is mended by reading the newest page
// from storage. The events around a gap are still true and are applied as they come, so the top of
// the list stays fresh: under a flood gaps come many times a second, and the newest page is read
// at most every GAP_READ_INTERVAL_MS. Once no gap has come for DEPTH_AFTER_GAPS_MS the list is read
// again as deep as live events would have made it, so that a burst leaves the same rows as storage
// holds. A start or a reconnect reads what the window shows at first, and a queue that grows past
// its bound is dropped for a read of the newest page.
// Events that arrive while storage is read are held and applied on top of the page once it is in:
// the page may not hold the newest sessions yet (they are stored a little after they complete), and
// replacing the list with it must not lose them. One read runs at a time: gaps that come while it
// runs ask for one more read after it, however many they are (under a flood they come by the dozen,
// and overlapping reads only slowed each other and the storage the proxy writes to).
import type { SessionEvent } from "../../bindings/generated";
/** More queued events than this (a window that gets no frames) are dropped for a reload instead. */
export const MAX_QUEUED_EVENTS = 20000;
/** Frames stop in hidden windows; the queue is still drained this often. */
export const HIDDEN_FLUSH_MS = 250;
/** Least time between two changes of the store; a change after a quiet spell waits one frame only. */
export const MIN_FLUSH_INTERVAL_MS = 100;
/** Least time between two changes while gaps come, and how long after the last gap that lasts. */
export const FLOOD_FLUSH_INTERVAL_MS = 200;
export const FLOOD_AFTER_GAP_MS = 1000;

export interface FrameScheduler {
  request(callback: () => void): () => void;
}

/**
 * Frames for the store's changes. A change is made in a task just after a frame is drawn, not in the
 * frame's own callbacks: the change and the render of the table it causes then take the time between
 * two frames, and the style, layout and paint of the rows it changed the next frame. Made inside a
 * frame's callbacks, all of that work fell in one frame, which then took twice as long as a frame may.
 */
export const browserFrames: FrameScheduler = {
  request(callback) {
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      clearTimeout(afterFrame);
      callback();
    };
    let afterFrame: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      afterFrame = setTimeout(run, 0);
    });
    const timer = setTimeout(run, HIDDEN_FLUSH_MS);
    return () => {
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      clearTimeout(afterFrame);
    };
  },
};

/**
 * Quiet time after the last gap before the list is read again to its full depth. Under a flood gaps
 * can come a second apart, and a read to depth is two pages of 1,000 stored sessions (seconds of
 * storage work and megabytes of answer while live events wait), so it waits for the flood to end.
 */
export const DEPTH_AFTER_GAPS_MS = 1500;
/** Least time between the starts of two reads of storage. */
export const MIN_READ_INTERVAL_MS = 200;
/**
 * Least time between the starts of two reads that mend gaps. Under a flood the gaps come as fast as
 * the page takes events in, and each read is a query the proxy's storage answers beside its writes,
 * a megabyte of answer, and a new list to draw.
 */
export const GAP_READ_INTERVAL_MS = 1000;

/**
 * What a read of storage takes in again: everything the window shows at first ("all"), the newest
 * page only ("newest"), or the newest sessions as many as the list holds at most ("depth").
 */
export type StorageReload = "all" | "newest" | "depth";

export interface EventPumpTarget {
  applySessionEvents(events: readonly SessionEvent[]): void;
  /** Reads storage again; events received meanwhile wait until what it returns has settled. */
  reloadFromStorage(scope: StorageReload): unknown;
}

function isEventRecord(value: unknown): value is SessionEvent {
  return !!value && typeof value === "object" && typeof (value as SessionEvent).type === "string";
}

export class SessionEventPump {
  private queue: SessionEvent[] = [];
  private cancelFrame: (() => void) | undefined;
  private stopped = false;
  /** A read of storage is under way: live events wait for what it returns. */
  private reloading = false;
  /** A gap came while storage was read: what that read returns may miss what the gap dropped. */
  private readAgain = false;
  /** The next read takes in everything, not only the newest page. */
  private readAll = false;
  /** Gaps were answered with the newest page: the list is read to its depth once they stop. */
  private depthWanted = false;
  private depthTimer: ReturnType<typeof setTimeout> | undefined;
  private lastFlush = -Infinity;
  private lastGap = -Infinity;
  private lastReadStart = -Infinity;
  /** The next read is the one to depth (no gap or reload has come since it was asked for). */
  private depthRead = false;
  /** A read waiting for its interval; live events are still applied meanwhile. */
  private readTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly target: EventPumpTarget,
    private readonly frames: FrameScheduler = browserFrames,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** One channel message: an event, or a list of events in order. */
  receive(message: unknown): void {
    if (this.stopped) return;
    const events = Array.isArray(message) ? message : [message];
    for (const event of events) if (isEventRecord(event)) this.queue.push(event);
    if (this.queue.length > MAX_QUEUED_EVENTS) {
      this.reload("newest");
      return;
    }
    this.scheduleFlush();
  }

  private scheduleFlush(): void {
    if (this.queue.length && !this.cancelFrame && !this.reloading && !this.stopped)
      this.cancelFrame = this.frames.request(() => this.flush());
  }

  /** The native side dropped events for this window: the newest page is read again soon. */
  gap(): void {
    if (this.stopped) return;
    this.lastGap = this.now();
    this.depthWanted = true;
    clearTimeout(this.depthTimer);
    this.depthTimer = undefined;
    this.depthRead = false;
    if (this.reloading) this.readAgain = true;
    else this.scheduleRead(GAP_READ_INTERVAL_MS);
  }

  /** Events queued before this point are stale once storage is read again. */
  reload(scope: "all" | "newest" = "all"): void {
    if (this.stopped) return;
    // A read of everything (which is what the next read becomes) leaves no depth to read.
    if (scope === "all") this.readAll = true;
    else this.depthWanted = true;
    clearTimeout(this.depthTimer);
    this.depthTimer = undefined;
    this.queue = [];
    this.cancelFrame?.();
    this.cancelFrame = undefined;
    this.depthRead = false;
    if (this.reloading) this.readAgain = true;
    else this.scheduleRead(MIN_READ_INTERVAL_MS, true);
  }

  /**
   * Starts a read once `interval` has passed since the last one began (one waiting read takes in
   * every request meanwhile); `urgent` brings a waiting read forward to that interval.
   */
  private scheduleRead(interval: number, urgent = false): void {
    const wait = this.lastReadStart + interval - this.now();
    if (wait <= 0) {
      clearTimeout(this.readTimer);
      this.readTimer = undefined;
      this.startRead();
      return;
    }
    if (this.readTimer && !urgent) return;
    clearTimeout(this.readTimer);
    this.readTimer = setTimeout(() => {
      this.readTimer = undefined;
      if (!this.stopped && !this.reloading) this.startRead();
    }, wait);
  }

  private startRead(): void {
    this.reloading = true;
    this.lastReadStart = this.now();
    this.readAgain = false;
    const scope: StorageReload = this.readAll ? "all" : this.depthRead ? "depth" : "newest";
    this.depthRead = false;
    this.readAll = false;
    if (scope !== "newest") this.depthWanted = false;
    // What is queued is applied on top of what the read returns.
    this.cancelFrame?.();
    this.cancelFrame = undefined;
    const settled = () => {
      if (this.stopped) return;
      this.reloading = false;
      this.scheduleFlush();
      if (this.readAll) this.scheduleRead(MIN_READ_INTERVAL_MS);
      else if (this.readAgain) this.scheduleRead(GAP_READ_INTERVAL_MS);
      else if (this.depthWanted) this.depthTimer = setTimeout(() => this.readToDepth(), DEPTH_AFTER_GAPS_MS);
    };
    let pending: unknown;
    try {
      pending = this.target.reloadFromStorage(scope);
    } finally {
      if (pending instanceof Promise) void pending.then(settled, settled);
      else settled();
    }
  }

  private readToDepth(): void {
    this.depthTimer = undefined;
    if (this.stopped || this.reloading || this.readTimer || !this.depthWanted) return;
    this.depthRead = true;
    this.scheduleRead(MIN_READ_INTERVAL_MS);
  }

  flush(): void {
    this.cancelFrame = undefined;
    if (this.stopped || !this.queue.length) return;
    const flood = this.now() - this.lastGap < FLOOD_AFTER_GAP_MS;
    if (this.now() - this.lastFlush < (flood ? FLOOD_FLUSH_INTERVAL_MS : MIN_FLUSH_INTERVAL_MS)) {
      this.scheduleFlush();
      return;
    }
    this.lastFlush = this.now();
    const events = this.queue;
    this.queue = [];
    this.target.applySessionEvents(events);
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.depthTimer);
    clearTimeout(this.readTimer);
    this.queue = [];
    this.cancelFrame?.();
    this.cancelFrame = undefined;
  }
}
