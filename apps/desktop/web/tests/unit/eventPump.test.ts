import { describe, expect, it, vi } from "vitest";
import {
  DEPTH_AFTER_GAPS_MS,
  FLOOD_AFTER_GAP_MS,
  FLOOD_FLUSH_INTERVAL_MS,
  GAP_READ_INTERVAL_MS,
  MAX_QUEUED_EVENTS,
  MIN_FLUSH_INTERVAL_MS,
  MIN_READ_INTERVAL_MS,
  SessionEventPump,
  type FrameScheduler,
  type StorageReload,
} from "../../src/stores/sessions/eventPump";
import type { SessionEvent } from "../../src/bindings/generated";

function harness() {
  const frames: (() => void)[] = [];
  const scheduler: FrameScheduler = {
    request: (callback) => {
      frames.push(callback);
      return () => frames.splice(frames.indexOf(callback), 1);
    },
  };
  const applied: SessionEvent[][] = [];
  const scopes: StorageReload[] = [];
  let time = 0;
  const pump = new SessionEventPump(
    { applySessionEvents: (events) => applied.push([...events]), reloadFromStorage: (scope) => scopes.push(scope) },
    scheduler,
    () => time,
  );
  /** The next frame, `elapsed` ms after the one before (by default long enough for a change). */
  const frame = (elapsed = MIN_FLUSH_INTERVAL_MS) => {
    time += elapsed;
    frames.splice(0).forEach((run) => run());
  };
  return { pump, applied, frame, frames, reloads: () => scopes.length, scopes };
}

/** A pump whose storage reads wait until the test settles them (`reads[n]()`), in real (or faked) time. */
function storageReadHarness() {
  const frames: (() => void)[] = [];
  const applied: SessionEvent[][] = [];
  const reads: (() => void)[] = [];
  const scopes: StorageReload[] = [];
  const pump = new SessionEventPump(
    {
      applySessionEvents: (events) => applied.push([...events]),
      reloadFromStorage: (scope) => new Promise<void>((resolve) => (scopes.push(scope), reads.push(resolve))),
    },
    { request: (run) => (frames.push(run), () => frames.splice(frames.indexOf(run), 1)) },
    () => Date.now(),
  );
  return { pump, frames, applied, reads, scopes };
}

// Only the id matters to the pump; the rest of the record is left out.
const event = (n: number) => ({ type: "SessionStarted", data: { session_id: `S${n}` } }) as unknown as SessionEvent;

describe("SessionEventPump", () => {
  it("applies every message of a frame as one change, in arrival order", () => {
    const { pump, applied, frame, frames } = harness();
    pump.receive(event(1));
    pump.receive([event(2), event(3)]);
    expect(frames).toHaveLength(1);
    expect(applied).toEqual([]);
    frame();
    expect(applied).toEqual([[event(1), event(2), event(3)]]);
    pump.receive(event(4));
    frame();
    expect(applied).toHaveLength(2);
  });

  it("spaces the changes of a steady stream, holding what arrives in between for the next", () => {
    const { pump, applied, frame, frames } = harness();
    pump.receive(event(1));
    frame(16);
    expect(applied).toEqual([[event(1)]]);
    for (let n = 2; n <= 6; n += 1) {
      pump.receive(event(n));
      frame(16);
    }
    // 80 ms after the first change: everything since waits, with a frame asked for.
    expect(applied).toHaveLength(1);
    expect(frames).toHaveLength(1);
    frame(20);
    expect(applied).toEqual([[event(1)], [event(2), event(3), event(4), event(5), event(6)]]);
    expect(frames).toHaveLength(0);
  });

  it("spaces the changes further while gaps come, and as before once they have stopped", () => {
    const { pump, applied, frame } = harness();
    /** How many changes a steady stream makes in `ms`, one event and one frame every 20 ms. */
    const changesIn = (ms: number) => {
      const before = applied.length;
      for (let elapsed = 0; elapsed < ms; elapsed += 20) {
        pump.receive(event(elapsed));
        frame(20);
      }
      return applied.length - before;
    };
    expect(changesIn(1000)).toBe(1000 / MIN_FLUSH_INTERVAL_MS);
    pump.gap();
    expect(changesIn(FLOOD_AFTER_GAP_MS)).toBe(FLOOD_AFTER_GAP_MS / FLOOD_FLUSH_INTERVAL_MS);
    expect(changesIn(1000)).toBe(1000 / MIN_FLUSH_INTERVAL_MS);
  });

  it("answers a gap by reading the newest page, and still applies the events around it", () => {
    const { pump, applied, frame, scopes } = harness();
    pump.receive([event(1), event(2)]);
    pump.gap();
    pump.receive(event(3));
    frame();
    expect(scopes).toEqual(["newest"]);
    expect(applied).toEqual([[event(1), event(2), event(3)]]);
  });

  it("holds the events that arrive while storage is read and applies them on top of the page", async () => {
    vi.useFakeTimers();
    try {
      const { pump, frames, applied, reads, scopes } = storageReadHarness();
      pump.reload();
      pump.receive(event(1));
      pump.gap(); // a second read follows the first, as what it returns may miss what the gap dropped
      pump.receive(event(2));
      expect(frames).toHaveLength(0);
      reads[0]!();
      await vi.advanceTimersByTimeAsync(0);
      frames.splice(0).forEach((run) => run());
      expect(applied).toEqual([[event(1), event(2)]]);
      expect(reads).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(GAP_READ_INTERVAL_MS);
      expect(scopes).toEqual(["all", "newest"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("under a flood of gaps reads the newest page at most once an interval, and applies every event meanwhile", async () => {
    vi.useFakeTimers();
    try {
      const { pump, frames, applied, reads, scopes } = storageReadHarness();
      let n = 0;
      for (const until = Date.now() + 2.5 * GAP_READ_INTERVAL_MS; Date.now() < until; n += 1) {
        pump.receive(event(n));
        pump.gap();
        await vi.advanceTimersByTimeAsync(MIN_FLUSH_INTERVAL_MS / 2);
        reads.forEach((settle) => settle());
        await vi.advanceTimersByTimeAsync(MIN_FLUSH_INTERVAL_MS / 2);
        frames.splice(0).forEach((run) => run());
      }
      // The last change of the flood waits for its longer spacing.
      await vi.advanceTimersByTimeAsync(FLOOD_FLUSH_INTERVAL_MS);
      frames.splice(0).forEach((run) => run());
      expect(scopes).toEqual(["newest", "newest", "newest"]);
      expect(applied.flat()).toEqual(Array.from({ length: n }, (_, i) => event(i)));
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads the newest page after a gap and everything after a reload, also when both wait on one read", async () => {
    vi.useFakeTimers();
    try {
      const { pump, reads, scopes } = storageReadHarness();
      pump.gap();
      expect(scopes).toEqual(["newest"]);
      pump.gap();
      pump.reload();
      pump.gap();
      reads[0]!();
      await vi.advanceTimersByTimeAsync(MIN_READ_INTERVAL_MS);
      expect(scopes).toEqual(["newest", "all"]);
      reads[1]!();
      await vi.advanceTimersByTimeAsync(0);
      pump.gap();
      await vi.advanceTimersByTimeAsync(GAP_READ_INTERVAL_MS);
      expect(scopes).toEqual(["newest", "all", "newest"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("once the gaps stop, reads the list to its depth, with live events held and kept meanwhile", async () => {
    vi.useFakeTimers();
    try {
      const { pump, reads, scopes, frames, applied } = storageReadHarness();
      pump.gap();
      reads[0]!();
      await vi.advanceTimersByTimeAsync(DEPTH_AFTER_GAPS_MS / 2);
      pump.gap(); // the flood goes on: the depth waits for the next quiet spell
      await vi.advanceTimersByTimeAsync(GAP_READ_INTERVAL_MS - DEPTH_AFTER_GAPS_MS / 2);
      expect(scopes).toEqual(["newest", "newest"]);
      reads[1]!();
      await vi.advanceTimersByTimeAsync(DEPTH_AFTER_GAPS_MS / 2);
      expect(scopes).toEqual(["newest", "newest"]);
      pump.receive(event(1));
      await vi.advanceTimersByTimeAsync(DEPTH_AFTER_GAPS_MS);
      expect(scopes).toEqual(["newest", "newest", "depth"]);
      pump.receive(event(2));
      frames.splice(0).forEach((run) => run());
      expect(applied).toEqual([]);
      reads[2]!();
      await vi.advanceTimersByTimeAsync(DEPTH_AFTER_GAPS_MS * 2);
      frames.splice(0).forEach((run) => run());
      expect(applied).toEqual([[event(1), event(2)]]);
      expect(scopes).toEqual(["newest", "newest", "depth"]);

      // A reload of everything after a gap leaves no depth to read.
      pump.gap();
      pump.reload();
      for (let n = 3; n < 5; n += 1) {
        await vi.advanceTimersByTimeAsync(MIN_READ_INTERVAL_MS);
        reads[n]?.();
      }
      await vi.advanceTimersByTimeAsync(DEPTH_AFTER_GAPS_MS * 2);
      expect(scopes.slice(3).at(-1)).toBe("all");
      expect(scopes.slice(3)).not.toContain("depth");
    } finally {
      vi.useRealTimers();
    }
  });

  it("reloads the newest page instead of growing without bound when no frame comes", () => {
    const { pump, scopes, frame, applied } = harness();
    pump.receive(Array.from({ length: MAX_QUEUED_EVENTS + 1 }, (_, i) => event(i)));
    expect(scopes).toEqual(["newest"]);
    frame();
    expect(applied).toEqual([]);
  });

  it("ignores what is not an event and everything after stop", () => {
    const { pump, frame, applied } = harness();
    pump.receive("text");
    pump.receive(null);
    pump.receive(event(1));
    pump.stop();
    pump.receive(event(2));
    frame();
    expect(applied).toEqual([]);
  });
});
