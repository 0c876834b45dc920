import { describe, expect, it, vi } from "vitest";
import { MAX_QUEUED_EVENTS, SessionEventPump, type FrameScheduler } from "../../src/stores/sessions/eventPump";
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
  let reloads = 0;
  const pump = new SessionEventPump({ applySessionEvents: (events) => applied.push([...events]), reloadFromStorage: () => (reloads += 1) }, scheduler);
  const frame = () => frames.splice(0).forEach((run) => run());
  return { pump, applied, frame, frames, reloads: () => reloads };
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

  it("answers a gap by dropping what is queued and reloading from storage", () => {
    const { pump, applied, frame, reloads } = harness();
    pump.receive([event(1), event(2)]);
    pump.gap();
    pump.receive(event(3));
    frame();
    expect(reloads()).toBe(1);
    expect(applied).toEqual([[event(3)]]);
  });

  it("holds the events that arrive while storage is read and applies them on top of the page", async () => {
    const frames: (() => void)[] = [];
    const applied: SessionEvent[][] = [];
    const reads: (() => void)[] = [];
    const pump = new SessionEventPump(
      {
        applySessionEvents: (events) => applied.push([...events]),
        reloadFromStorage: () => new Promise<void>((resolve) => reads.push(resolve)),
      },
      { request: (run) => (frames.push(run), () => frames.splice(frames.indexOf(run), 1)) },
    );
    pump.reload();
    pump.receive(event(1));
    pump.gap(); // a second read starts: what came before it is stale
    pump.receive(event(2));
    expect(frames).toHaveLength(0);
    reads[0]!();
    await Promise.resolve();
    expect(frames).toHaveLength(0);
    reads[1]!();
    await vi.waitFor(() => expect(frames).toHaveLength(1));
    frames.splice(0).forEach((run) => run());
    expect(applied).toEqual([[event(2)]]);
  });

  it("reloads instead of growing without bound when no frame comes", () => {
    const { pump, reloads, frame, applied } = harness();
    pump.receive(Array.from({ length: MAX_QUEUED_EVENTS + 1 }, (_, i) => event(i)));
    expect(reloads()).toBe(1);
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
